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
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/scan/header_length.h"
#include "tools/scan/resampler.h"
#include "tools/scan/stream_source.h"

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

const char* const SpoolLimitText = "1 GiB";

// A temporary file without a name, in TMPDIR or /tmp; held in memory where
// neither can take one.
int TemporaryFile() {
    std::error_code ec;
    const std::string dir = std::filesystem::temp_directory_path(ec).string();
    for (const std::string& folder : {ec ? std::string("/tmp") : dir, std::string("/tmp")}) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    return ::memfd_create("vadorir-scan-input", MFD_CLOEXEC);
}

// The whole stream, what the source has taken of it included, copied into a
// temporary file: its descriptor, at offset 0, or -1 with error set. For the
// encodings libsndfile cannot read front to back safely: reading a stream it
// cannot seek in, it trusts the header's length (an ADPCM file cut short
// decodes to blocks that are not in it) and reads MP3 through a path that
// reads outside its own buffer.
int SpoolIntoFile(StreamSource& source, std::string& error) {
    const int spool = TemporaryFile();
    if (spool < 0) {
        error = "no temporary file for the pipe: " + std::generic_category().message(errno);
        return -1;
    }
    bool tooLong = false;
    if (!source.CopyAll(spool, SpoolLimit, tooLong, error)) {
        if (tooLong)
            error = std::string("more than ") + SpoolLimitText +
                    " from a pipe in an encoding vadorir-scan copies whole before reading it (a pipe carries "
                    "PCM, float, A-law and u-law WAV, RF64, W64, AU or AIFF and Ogg as they come); "
                    "give the file by name";
        else
            error = "holding the pipe in a temporary file failed: " + error;
        ::close(spool);
        return -1;
    }
    if (::lseek(spool, 0, SEEK_SET) != 0) {
        error = std::generic_category().message(errno);
        ::close(spool);
        return -1;
    }
    return spool;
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

bool IsMpeg(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || sub == SF_FORMAT_MPEG_LAYER_I ||
           sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

// The containers whose header gives the length of their audio, which
// libsndfile cuts to the file's size without a word but reads from a file
// that goes on. Others count their frames from the file's size or from the
// stream itself, or their header is read here (HeaderAudioFrames).
bool HeaderGivesLength(int format) {
    if (IsMpeg(format)) return false;
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_CAF:
    case SF_FORMAT_MAT4:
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
    // Over a stream, read as it comes.
    SndFile(std::unique_ptr<StreamSource> stream, SNDFILE* file, const SF_INFO& info,
            std::optional<sf_count_t> promised)
        : stream_(std::move(stream)), file_(file), info_(info), promised_(promised) {}
    ~SndFile() {
        sf_close(file_);
        if (fd_ >= 0) ::close(fd_);
    }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;

    SNDFILE* get() const { return file_; }
    const SF_INFO& info() const { return info_; }

    bool Streaming() const { return stream_ != nullptr; }
    bool AtHand(std::size_t bytes) const { return !stream_ || stream_->AtHand(bytes); }
    // What went wrong reading the stream, once reading has ended.
    std::optional<std::string> StreamError() const {
        if (!stream_ || stream_->Error() == 0) return std::nullopt;
        return "read failed: " + std::generic_category().message(stream_->Error());
    }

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

    int fd_ = -1;
    std::unique_ptr<StreamSource> stream_;  // before file_: closed after it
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
        if (auto failed = file_->StreamError()) {
            error = std::move(*failed);
            return Next::Failed;
        }
        if (auto shortfall = file_->Shortfall()) {
            error = std::move(*shortfall);
            return Next::Failed;
        }
        return Next::End;
    }

    std::optional<std::string> ConversionNote() const override { return std::nullopt; }
    bool Streaming() const override { return file_->Streaming(); }
    bool BlockAtHand() const override { return file_->AtHand(Block * sizeof(std::int16_t)); }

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
        // What one read takes from a stream; for a compressed one, a guess
        // of a few of its pages.
        const int sampleBytes = SampleBytes(info.format);
        chunkBytes_ = sampleBytes > 0 ? chunkFrames_ * static_cast<std::size_t>(channels * sampleBytes) : 16384;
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
    bool Streaming() const override { return file_->Streaming(); }
    bool BlockAtHand() const override {
        return drained_ || pending_.size() - taken_ >= Block || file_->AtHand(chunkBytes_);
    }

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
            if (auto failed = file_->StreamError()) {
                lateError_ = std::move(*failed);
            } else if (auto shortfall = file_->Shortfall()) {
                lateError_ = std::move(*shortfall);
            }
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
    std::size_t chunkBytes_ = 0;
    std::vector<double> frames_;
    std::vector<double> mono_;
    std::vector<std::int16_t> pending_;
    std::size_t taken_ = 0;
    bool drained_ = false;
    std::string lateError_;
};

const char* const EmptyText = "is empty, not an audio file";

SF_INFO RawInfo(const RawFormat& raw) {
    SF_INFO info{};
    if (raw.Rate > 0) {
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        info.samplerate = raw.Rate;
        info.channels = raw.Channels;
    }
    return info;
}

// The reader over a file libsndfile has opened, once its rate and channels
// are seen to be ones the scan reads.
std::unique_ptr<AudioFile> Reader(std::unique_ptr<SndFile> file, std::string& error) {
    const SF_INFO& info = file->info();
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

// A regular file of `size` bytes, read where libsndfile likes.
std::unique_ptr<AudioFile> OpenFile(int fd, sf_count_t size, const RawFormat& raw, std::string& error) {
    SF_INFO info = RawInfo(raw);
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
    const auto read = [fd](std::uint64_t at, unsigned char* to, std::size_t bytes) {
        return ::pread(fd, to, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
    };
    if (promised && HeaderGivesLength(info.format) && !LengthIsPlaceholder(read)) {
        if (const auto header = HeaderFrames(fd, size)) promised = std::max(*promised, *header);
    }
    if (promised) {
        if (const auto header = HeaderAudioFrames(read, info)) promised = std::max(*promised, *header);
    }
    return Reader(std::make_unique<SndFile>(fd, handle, info, promised), error);
}

// The containers libsndfile reads front to back, by their first bytes; what
// they hold may still be an encoding that is not (ADPCM, GSM). FLAC is read
// front to back too, but a FLAC stream cut short ends without a word where
// the file of the same bytes loses sync: it is copied whole, so that the same
// bytes give the same line.
constexpr std::size_t HeadBytes = 24;
bool ContainerReadsAsItComes(std::string_view head) {
    using namespace std::literals;
    const auto at = [head](std::size_t offset, std::string_view magic) {
        return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
    };
    if ((at(0, "RIFF") || at(0, "RIFX")) && at(8, "WAVE")) return true;
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC") || at(8, "8SVX") || at(8, "16SV"))) return true;
    for (const std::string_view magic :
         {"RF64"sv, "riff\x2e\x91\xcf\x11"sv, ".snd"sv, "dns."sv, "OggS"sv, "NIST_1A"sv, "Creative Voice File"sv,
          " paf"sv, "fap "sv, "MATLAB 5.0 MAT-file"sv, "ALawSoundFile"sv})
        if (at(0, magic)) return true;
    // IRCAM, either byte order.
    for (const char version : {'\x01', '\x02', '\x03', '\x04'}) {
        if (at(0, std::string{'\x64', '\xa3', version, '\x00'}) || at(0, std::string{'\x00', version, '\xa3', '\x64'}))
            return true;
    }
    return false;
}

bool EncodingReadsAsItComes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
        return true;
    default:
        return false;
    }
}

// A stream seen as a file this long: far beyond any header's claim, so that
// libsndfile takes the header's length as it is given.
constexpr sf_count_t StreamLength = sf_count_t{1} << 40;

// A pipe, a FIFO, a device: read as it comes where the format allows,
// otherwise copied whole into a temporary file first.
std::unique_ptr<AudioFile> OpenStream(int fd, const RawFormat& raw, std::string& error) {
    auto source = std::make_unique<StreamSource>(fd);
    const std::string_view head = source->Head(HeadBytes);
    if (head.empty()) {
        error = source->Error() != 0 ? std::generic_category().message(source->Error()) : EmptyText;
        return nullptr;
    }
    const auto spooled = [&source, &raw, &error]() -> std::unique_ptr<AudioFile> {
        const int spool = SpoolIntoFile(*source, error);
        source.reset();
        if (spool < 0) return nullptr;
        struct stat st {};
        if (::fstat(spool, &st) != 0) {
            error = std::generic_category().message(errno);
            ::close(spool);
            return nullptr;
        }
        return OpenFile(spool, static_cast<sf_count_t>(st.st_size), raw, error);
    };
    const bool headerless = raw.Rate > 0;
    if (!headerless && !ContainerReadsAsItComes(head)) return spooled();

    SF_INFO info = RawInfo(raw);
    SNDFILE* handle = sf_open_virtual(&source->Io(), SFM_READ, &info, source->NewView(StreamLength));
    // What does not open as it comes opens, or fails, as the file would.
    if (!handle && !headerless) return spooled();
    if (!handle) {
        error = std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    if (!headerless && !EncodingReadsAsItComes(info.format)) {
        sf_close(handle);
        return spooled();
    }
    // The header's length, when it gives one: the count that stays the same
    // however long the stream is taken to be.
    std::optional<sf_count_t> promised;
    if (!headerless && info.frames != SF_COUNT_MAX) {
        SF_INFO again{};
        if (SNDFILE* second = sf_open_virtual(&source->Io(), SFM_READ, &again, source->NewView(2 * StreamLength))) {
            if (again.frames == info.frames) promised = info.frames;
            sf_close(second);
        }
        const std::string_view held = source->Held();
        const auto read = [held](std::uint64_t at, unsigned char* to, std::size_t bytes) {
            if (at > held.size() || held.size() - at < bytes) return false;
            std::memcpy(to, held.data() + at, bytes);
            return true;
        };
        if (promised && LengthIsPlaceholder(read)) promised.reset();
        if (!promised) promised = HeaderAudioFrames(read, info);
    }
    source->StopHolding();
    return Reader(std::make_unique<SndFile>(std::move(source), handle, info, promised), error);
}

}  // namespace

std::int16_t ToSample16(double value) {
    if (std::isnan(value)) return 0;
    const double scaled = value * 32768.0;
    if (scaled <= -32768.0) return -32768;
    if (scaled >= 32767.0) return 32767;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

std::unique_ptr<AudioFile> AudioFile::Open(const std::string& path, std::string& error, const RawFormat& raw) {
    // "-" is standard input: a descriptor of our own over it, so that closing
    // the file leaves fd 0 alone.
    const int fd = path == StandardInput ? ::fcntl(0, F_DUPFD_CLOEXEC, 3) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    if (!S_ISREG(st.st_mode)) return OpenStream(fd, raw, error);
    if (st.st_size == 0) {
        error = EmptyText;
        ::close(fd);
        return nullptr;
    }
    return OpenFile(fd, static_cast<sf_count_t>(st.st_size), raw, error);
}

}  // namespace scan
