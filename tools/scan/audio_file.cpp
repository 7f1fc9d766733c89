#include "tools/scan/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include "tools/scan/resampler.h"

namespace scan {

namespace {

constexpr auto Block = static_cast<std::size_t>(format::BlockSamples);

// libsndfile's own texts read "Error : flac decoder lost sync."; the prefix
// adds nothing after our "read failed".
std::string SndfileError(SNDFILE* file) {
    std::string text = sf_strerror(file);
    const std::string prefix = "Error : ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return text;
}

std::string SubtypeName(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8: return "8-bit PCM";
        case SF_FORMAT_PCM_U8: return "8-bit unsigned PCM";
        case SF_FORMAT_PCM_16: return "16-bit PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        default: break;
    }
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
        return info.name;
    return "encoded";
}

// The formats libsndfile reads from a pipe as it reads them from a file. Others
// need to seek: from a pipe they fail, or worse, give no blocks or wrong
// samples without a word (CAF, RF64, SDS in libsndfile 1.2).
bool ReadsFromAPipe(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_W64: case SF_FORMAT_AIFF:
        case SF_FORMAT_AU: case SF_FORMAT_IRCAM: case SF_FORMAT_NIST: case SF_FORMAT_PAF:
        case SF_FORMAT_SVX: case SF_FORMAT_MAT4: case SF_FORMAT_MAT5: case SF_FORMAT_PVF:
        case SF_FORMAT_AVR: case SF_FORMAT_MPC2K: case SF_FORMAT_OGG: case SF_FORMAT_MPEG:
            return true;
        default:
            return false;
    }
}

const char* const PipeAdvice = "; from a pipe WAV, W64, AIFF, AU, Ogg and MP3 are read";

// Owns the descriptor and the libsndfile handle over it.
class SndFile {
public:
    SndFile(int fd, SNDFILE* file, const SF_INFO& info) : fd_(fd), file_(file), info_(info) {}
    ~SndFile() {
        sf_close(file_);
        ::close(fd_);
    }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;

    SNDFILE* get() const { return file_; }
    const SF_INFO& info() const { return info_; }

private:
    int fd_;
    SNDFILE* file_;
    SF_INFO info_;
};

// 16-bit mono at the capture rate: the file's samples are the blocks.
class NativeFile final : public AudioFile {
public:
    explicit NativeFile(std::unique_ptr<SndFile> file) : file_(std::move(file)) {}

    Next ReadBlock(std::span<std::int16_t, format::BlockSamples> block, std::string& error) override {
        sf_count_t got = 0;
        while (got < static_cast<sf_count_t>(Block)) {
            const sf_count_t n = sf_readf_short(file_->get(), block.data() + got,
                                                static_cast<sf_count_t>(Block) - got);
            if (n <= 0) break;
            got += n;
        }
        if (got == static_cast<sf_count_t>(Block)) return Next::Block;
        if (sf_error(file_->get()) != SF_ERR_NO_ERROR) {
            error = "read failed: " + SndfileError(file_->get());
            return Next::Failed;
        }
        return Next::End;
    }

    std::optional<std::string> ConversionNote() const override { return std::nullopt; }

private:
    std::unique_ptr<SndFile> file_;
};

// Anything else: mixed to mono, resampled when the rate differs, rounded.
class ConvertedFile final : public AudioFile {
public:
    ConvertedFile(std::unique_ptr<SndFile> file, std::unique_ptr<Resampler> resampler)
        : file_(std::move(file)), resampler_(std::move(resampler)) {
        const SF_INFO& info = file_->info();
        const int channels = info.channels;
        note_ = std::to_string(info.samplerate) + " Hz, " + std::to_string(channels) +
                (channels == 1 ? " channel, " : " channels, ") + SubtypeName(info.format) +
                ", converted to " + std::to_string(CaptureRate) + " Hz mono 16-bit";
        // A slow file is read a few frames at a time, so that what one read
        // converts to stays a few blocks long.
        chunkFrames_ = InputFramesFor(PendingTarget, info.samplerate, CaptureRate, ChunkFrames);
        frames_.resize(chunkFrames_ * static_cast<std::size_t>(channels));
        mono_.resize(chunkFrames_);
    }

    Next ReadBlock(std::span<std::int16_t, format::BlockSamples> block, std::string& error) override {
        while (pending_.size() - taken_ < Block && !drained_) {
            if (!Pump(error)) return Next::Failed;
        }
        if (pending_.size() - taken_ < Block) {
            if (!lateError_.empty()) {
                error = lateError_;
                return Next::Failed;
            }
            return Next::End;
        }
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(taken_), Block, block.begin());
        taken_ += Block;
        return Next::Block;
    }

    std::optional<std::string> ConversionNote() const override { return note_; }

private:
    // One chunk from the file through the mix and the resampler; at the end of
    // the file the resampler's tail is flushed.
    bool Pump(std::string& error) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;

        const int channels = file_->info().channels;
        const sf_count_t n = sf_readf_double(file_->get(), frames_.data(),
                                             static_cast<sf_count_t>(chunkFrames_));
        const std::size_t frames = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (frames < chunkFrames_ && sf_error(file_->get()) != SF_ERR_NO_ERROR) {
            error = "read failed: " + SndfileError(file_->get());
            return false;
        }
        for (std::size_t f = 0; f < frames; ++f) {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
                sum += frames_[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            mono_[f] = sum / channels;
        }
        // A read that returns nothing is the end; one that returns less may be
        // a pipe that delivers what it has.
        const bool ended = frames == 0;

        if (!resampler_) {
            for (std::size_t f = 0; f < frames; ++f) pending_.push_back(ToSample16(mono_[f]));
            drained_ = ended;
            return true;
        }
        if (!resampler_->Convert(std::span(mono_).first(frames), pending_, error)) return false;
        if (ended) {
            // A conversion that comes out short still hands out the blocks it
            // made; the failure is reported where they end.
            if (!resampler_->Finish(pending_, lateError_) && lateError_.empty())
                lateError_ = "conversion failed";
            drained_ = true;
        }
        return true;
    }

    // Frames read from the file per pass of the converter, at most.
    static constexpr std::size_t ChunkFrames = 4096;
    // Converted samples one read should yield, for files far below the capture rate.
    static constexpr std::size_t PendingTarget = 16 * Block;

    std::unique_ptr<SndFile> file_;
    std::unique_ptr<Resampler> resampler_;
    std::string note_;
    std::size_t chunkFrames_ = ChunkFrames;
    std::vector<double> frames_;
    std::vector<double> mono_;
    std::vector<std::int16_t> pending_;
    std::size_t taken_ = 0;
    bool drained_ = false;
    std::string lateError_;
};

}  // namespace

std::int16_t ToSample16(double value) {
    if (std::isnan(value)) return 0;
    const double scaled = value * 32768.0;
    if (scaled <= -32768.0) return -32768;
    if (scaled >= 32767.0) return 32767;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

std::unique_ptr<AudioFile> AudioFile::Open(const std::string& path, std::string& error) {
    // "-" is standard input: a descriptor of our own over it, so that closing
    // the file leaves fd 0 alone.
    const int fd = path == StandardInput ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                                         : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::generic_category().message(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::generic_category().message(errno);
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
        ::close(fd);
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        error = "is empty, not an audio file";
        ::close(fd);
        return nullptr;
    }

    const bool pipe = ::lseek(fd, 0, SEEK_CUR) < 0;

    SF_INFO info{};
    SNDFILE* handle = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!handle) {
        error = std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")";
        if (pipe) error += PipeAdvice;
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<SndFile>(fd, handle, info);
    if (pipe && !ReadsFromAPipe(info.format)) {
        SF_FORMAT_INFO major{};
        major.format = info.format & SF_FORMAT_TYPEMASK;
        const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 &&
                           major.name;
        error = std::string(named ? major.name : "this format") +
                " is read from a file only, not from a pipe";
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        error = "not an audio file libsndfile can read (no channels or no sample rate)";
        return nullptr;
    }
    if (info.samplerate < MinRate || info.samplerate > MaxRate) {
        error = std::to_string(info.samplerate) +
                " Hz is outside the sample rates vadorir-scan converts (" +
                std::to_string(MinRate) + " to " + std::to_string(MaxRate) + " Hz)";
        return nullptr;
    }

    const bool native = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
                        info.channels == 1 && info.samplerate == CaptureRate;
    if (native) return std::make_unique<NativeFile>(std::move(file));

    std::unique_ptr<Resampler> resampler;
    if (info.samplerate != CaptureRate) {
        resampler = Resampler::Create(info.samplerate, CaptureRate, error);
        if (!resampler) return nullptr;
    }
    // Normalised reads: every integer format comes as a fraction of full scale.
    sf_command(file->get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    return std::make_unique<ConvertedFile>(std::move(file), std::move(resampler));
}

}  // namespace scan
