#include "tools/scan/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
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
    case SF_FORMAT_PCM_S8:
        return "8-bit PCM";
    case SF_FORMAT_PCM_U8:
        return "8-bit unsigned PCM";
    case SF_FORMAT_PCM_16:
        return "16-bit PCM";
    case SF_FORMAT_PCM_24:
        return "24-bit PCM";
    case SF_FORMAT_PCM_32:
        return "32-bit PCM";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    default:
        break;
    }
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
    return "encoded";
}

// A pipe is read whole into memory first and then read as a file is: libsndfile
// reading a stream it cannot seek in trusts the header's length (an ADPCM file
// cut short decodes to blocks that are not in it) and reads MP3 through a path
// that reads outside its own buffer. A stream longer than this is refused.
constexpr std::uint64_t SpoolLimit = std::uint64_t{1} << 30;
const char* const SpoolLimitText = "1 GiB";

// The bytes of a stream, copied into an anonymous file in memory. Returns its
// descriptor, at offset 0, or -1 with error set.
int SpoolIntoMemory(int in, std::string& error) {
    const int memory = ::memfd_create("vadorir-scan-input", MFD_CLOEXEC);
    if (memory < 0) {
        error = std::generic_category().message(errno);
        return -1;
    }
    const auto fail = [memory, &error](std::string why) {
        error = std::move(why);
        ::close(memory);
        return -1;
    };
    std::vector<char> buffer(std::size_t{1} << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::generic_category().message(errno));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > SpoolLimit)
            return fail(std::string("more than ") + SpoolLimitText +
                        " from a pipe, which vadorir-scan holds in memory; give the file by name");
        for (ssize_t put = 0; put < n;) {
            const ssize_t m = ::write(memory, buffer.data() + put, static_cast<std::size_t>(n - put));
            if (m < 0 && errno == EINTR) continue;
            if (m < 0)
                return fail(std::string("holding the pipe in memory failed: ") +
                            std::generic_category().message(errno));
            put += m;
        }
    }
    if (::lseek(memory, 0, SEEK_SET) != 0) return fail(std::generic_category().message(errno));
    return memory;
}

// The file seen through libsndfile's virtual I/O as if it were `length` bytes
// long, read with pread so that the descriptor's own offset stays as it is.
struct Stretched {
    int fd;
    sf_count_t length;
    sf_count_t at = 0;
};

sf_count_t StretchedLength(void* user) { return static_cast<Stretched*>(user)->length; }

sf_count_t StretchedSeek(sf_count_t offset, int whence, void* user) {
    auto& s = *static_cast<Stretched*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.at : s.length;
    if (offset < -base) return -1;
    s.at = base + offset;
    return s.at;
}

sf_count_t StretchedRead(void* to, sf_count_t count, void* user) {
    auto& s = *static_cast<Stretched*>(user);
    sf_count_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(s.fd, static_cast<char*>(to) + got, static_cast<std::size_t>(count - got),
                                  static_cast<off_t>(s.at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
        s.at += n;
    }
    return got;
}

sf_count_t NoWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t StretchedTell(void* user) { return static_cast<Stretched*>(user)->at; }

// The frames the header of a file of `size` bytes gives, which libsndfile cuts
// to what the file holds: the header read again as if the file went on far
// beyond its end. A count that follows the made-up length is no count the
// header gives (a WAV of unknown length, say): then none.
std::optional<sf_count_t> HeaderFrames(int fd, sf_count_t size) {
    std::optional<sf_count_t> frames;
    for (const sf_count_t beyond : {sf_count_t{1} << 40, sf_count_t{1} << 41}) {
        Stretched stretched{fd, size + beyond};
        SF_VIRTUAL_IO io{StretchedLength, StretchedSeek, StretchedRead, NoWrite, StretchedTell};
        SF_INFO info{};
        SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &stretched);
        if (!file) return std::nullopt;
        sf_close(file);
        if (frames && *frames != info.frames) return std::nullopt;
        frames = info.frames;
    }
    return frames;
}

// Writers that stream a WAV and cannot go back to fill in its length leave a
// placeholder in the data chunk's size: 0xFFFFFFFF (ffmpeg and others) or
// 0x7FFFF000 (sox). Such a header gives no length.
bool WavLengthUnknown(int fd) {
    const auto le32 = [](const unsigned char* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    unsigned char head[12];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    off_t at = sizeof head;
    // The data chunk comes after a few others (format, fact, list) at most.
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char header[8];
        if (::pread(fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header)) return false;
        const std::uint32_t size = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) return size == 0xFFFFFFFFu || size == 0x7FFFF000u;
        at += static_cast<off_t>(sizeof header) + static_cast<off_t>(size) + static_cast<off_t>(size & 1u);
    }
    return false;
}

bool IsMpeg(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || sub == SF_FORMAT_MPEG_LAYER_I ||
           sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

// The containers whose header gives the length of their audio, which
// libsndfile cuts to the file's size without a word. Others count their frames
// from the file's size or from the stream itself.
bool HeaderGivesLength(int format) {
    if (IsMpeg(format)) return false;
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_CAF:
        return true;
    default:
        return false;
    }
}

// Owns the descriptor and the libsndfile handle over it, and counts the frames
// read against those the file promises.
class SndFile {
public:
    // promised: the frames the file should yield, none when it cannot be told.
    SndFile(int fd, SNDFILE* file, const SF_INFO& info, std::optional<sf_count_t> promised)
        : fd_(fd), file_(file), info_(info), promised_(promised) {}
    ~SndFile() {
        sf_close(file_);
        ::close(fd_);
    }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;

    SNDFILE* get() const { return file_; }
    const SF_INFO& info() const { return info_; }

    sf_count_t ReadFrames(std::int16_t* to, sf_count_t frames) { return Counted(sf_readf_short(file_, to, frames)); }
    sf_count_t ReadFrames(double* to, sf_count_t frames) { return Counted(sf_readf_double(file_, to, frames)); }

    // Once reading has ended: what is wrong when fewer frames came than promised.
    std::optional<std::string> Shortfall() const {
        if (!promised_ || read_ >= *promised_) return std::nullopt;
        return "the audio ends after " + std::to_string(read_) + " of the " + std::to_string(*promised_) +
               " frames its header gives";
    }

private:
    sf_count_t Counted(sf_count_t n) {
        if (n > 0) read_ += n;
        return n;
    }

    int fd_;
    SNDFILE* file_;
    SF_INFO info_;
    std::optional<sf_count_t> promised_;
    sf_count_t read_ = 0;
};

// 16-bit mono at the capture rate: the file's samples are the blocks.
class NativeFile final : public AudioFile {
public:
    explicit NativeFile(std::unique_ptr<SndFile> file) : file_(std::move(file)) {}

    Next ReadBlock(std::span<std::int16_t, format::BlockSamples> block, std::string& error) override {
        sf_count_t got = 0;
        while (got < static_cast<sf_count_t>(Block)) {
            const sf_count_t n = file_->ReadFrames(block.data() + got, static_cast<sf_count_t>(Block) - got);
            if (n <= 0) break;
            got += n;
        }
        if (got == static_cast<sf_count_t>(Block)) return Next::Block;
        if (sf_error(file_->get()) != SF_ERR_NO_ERROR) {
            error = "read failed: " + SndfileError(file_->get());
            return Next::Failed;
        }
        if (auto shortfall = file_->Shortfall()) {
            error = std::move(*shortfall);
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
                (channels == 1 ? " channel, " : " channels, ") + SubtypeName(info.format) + ", converted to " +
                std::to_string(CaptureRate) + " Hz mono 16-bit";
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
        const sf_count_t n = file_->ReadFrames(frames_.data(), static_cast<sf_count_t>(chunkFrames_));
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
        // A read that returns nothing is the end; one that returns less is not
        // yet.
        const bool ended = frames == 0;
        // Audio missing from the file is reported where the blocks it gave end.
        if (ended) {
            if (auto shortfall = file_->Shortfall()) lateError_ = std::move(*shortfall);
        }

        if (!resampler_) {
            for (std::size_t f = 0; f < frames; ++f) pending_.push_back(ToSample16(mono_[f]));
            drained_ = ended;
            return true;
        }
        if (!resampler_->Convert(std::span(mono_).first(frames), pending_, error)) return false;
        if (ended) {
            // A conversion that comes out short still hands out the blocks it
            // made; the failure is reported where they end.
            std::string conversion;
            if (!resampler_->Finish(pending_, conversion) && lateError_.empty())
                lateError_ = conversion.empty() ? "conversion failed" : conversion;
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
    int fd = path == StandardInput ? ::fcntl(0, F_DUPFD_CLOEXEC, 3) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    // A pipe, a FIFO, a terminal: read as the file of the same bytes.
    if (!S_ISREG(st.st_mode)) {
        const int memory = SpoolIntoMemory(fd, error);
        ::close(fd);
        if (memory < 0) return nullptr;
        fd = memory;
        if (::fstat(fd, &st) != 0) {
            error = std::generic_category().message(errno);
            ::close(fd);
            return nullptr;
        }
    }

    SF_INFO info{};
    SNDFILE* handle = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!handle) {
        error = std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")";
        ::close(fd);
        return nullptr;
    }
    // The frames the file should yield: libsndfile's count, or more where the
    // header gives more than the file holds. An MP3's count is an estimate,
    // and SF_COUNT_MAX stands for none.
    std::optional<sf_count_t> promised;
    if (!IsMpeg(info.format) && info.frames != SF_COUNT_MAX) promised = info.frames;
    if (promised && HeaderGivesLength(info.format) && !WavLengthUnknown(fd)) {
        if (const auto header = HeaderFrames(fd, static_cast<sf_count_t>(st.st_size)))
            promised = std::max(*promised, *header);
    }
    auto file = std::make_unique<SndFile>(fd, handle, info, promised);
    if (info.channels < 1 || info.samplerate < 1) {
        error = "not an audio file libsndfile can read (no channels or no sample rate)";
        return nullptr;
    }
    if (info.samplerate < MinRate || info.samplerate > MaxRate) {
        error = std::to_string(info.samplerate) + " Hz is outside the sample rates vadorir-scan converts (" +
                std::to_string(MinRate) + " to " + std::to_string(MaxRate) + " Hz)";
        return nullptr;
    }

    const bool native =
        (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 1 && info.samplerate == CaptureRate;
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
