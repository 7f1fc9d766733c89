#include "tools/scan/stream_source.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace scan {

struct StreamSource::View {
    StreamSource* source;
    sf_count_t length;
    sf_count_t at = 0;
};

namespace {

// The most a header may skip ahead while it is read, an unknown chunk before
// the audio, say. A reader that seeks further (past the audio, for the chunks
// after it) finds nothing there yet, as at the end of a file, instead of
// holding the whole stream in memory first.
constexpr sf_count_t SkipLimit = sf_count_t{1} << 20;

// A pipe's buffer holds this much by default: asking for more to be waiting
// would wait for ever.
constexpr std::size_t PipeHolds = 65536;

using View = StreamSource::View;

sf_count_t ViewLength(void* user) { return static_cast<View*>(user)->length; }

sf_count_t ViewSeek(sf_count_t offset, int whence, void* user) {
    auto& v = *static_cast<View*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? v.at : v.length;
    if (offset < -base) return -1;
    v.at = base + offset;
    return v.at;
}

sf_count_t NoWrite(const void*, sf_count_t, void*) { return 0; }

}  // namespace

sf_count_t StreamSource::ViewTell(void* user) { return static_cast<View*>(user)->at; }

StreamSource::StreamSource(int fd) : fd_(fd) {}

StreamSource::~StreamSource() { ::close(fd_); }

SF_VIRTUAL_IO& StreamSource::Io() {
    static SF_VIRTUAL_IO io{ViewLength, ViewSeek, &StreamSource::ReadView, NoWrite, &StreamSource::ViewTell};
    return io;
}

StreamSource::View* StreamSource::NewView(sf_count_t length) {
    views_.push_back(std::make_unique<View>(View{this, length}));
    return views_.back().get();
}

sf_count_t StreamSource::ReadView(void* to, sf_count_t count, void* user) {
    auto& v = *static_cast<View*>(user);
    const sf_count_t got = v.source->ReadAt(v.at, to, count);
    v.at += got;
    return got;
}

std::string_view StreamSource::Head(std::size_t bytes) {
    const auto wanted = static_cast<sf_count_t>(bytes);
    if (taken_ < wanted && holding_ && heldFrom_ == 0) {
        held_.resize(static_cast<std::size_t>(wanted));
        const sf_count_t n = Take(held_.data() + taken_, wanted - taken_);
        taken_ += n;
        held_.resize(static_cast<std::size_t>(taken_));
    }
    return {held_.data(), std::min(held_.size(), bytes)};
}

void StreamSource::StopHolding() { holding_ = false; }

bool StreamSource::AtHand(std::size_t bytes) const {
    if (ended_ || !held_.empty()) return true;
    // A pipe says how much it holds; a device that does not, whether it has
    // anything at all.
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting >= 0) {
        if (static_cast<std::size_t>(waiting) >= std::min<std::size_t>(bytes, PipeHolds)) return true;
        pollfd watch{fd_, POLLIN, 0};
        // The writer has gone: what is left is all there is.
        return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLHUP) != 0;
    }
    pollfd watch{fd_, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 1;
}

sf_count_t StreamSource::Take(char* to, sf_count_t count) {
    sf_count_t got = 0;
    while (got < count && !ended_) {
        const ssize_t n = ::read(fd_, to + got, static_cast<std::size_t>(count - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = errno;
        if (n <= 0) {
            ended_ = true;
            break;
        }
        got += n;
    }
    return got;
}

sf_count_t StreamSource::ReadAt(sf_count_t at, void* to, sf_count_t count) {
    char* out = static_cast<char*>(to);
    sf_count_t got = 0;
    while (got < count) {
        const sf_count_t pos = at + got;
        const sf_count_t heldTo = heldFrom_ + static_cast<sf_count_t>(held_.size());
        if (pos < taken_) {
            // Held, or let go already: nothing to be had there any more.
            if (pos < heldFrom_ || pos >= heldTo) break;
            const sf_count_t n = std::min(count - got, heldTo - pos);
            std::memcpy(out + got, held_.data() + (pos - heldFrom_), static_cast<std::size_t>(n));
            got += n;
            continue;
        }
        if (ended_) break;
        if (holding_ && pos - taken_ > SkipLimit) break;
        // Past the header, what was held goes before the stream moves on.
        if (!holding_ && !held_.empty()) {
            held_.clear();
            held_.shrink_to_fit();
        }
        if (!holding_) heldFrom_ = taken_;
        if (pos > taken_) {
            // Forward over bytes nobody reads: taken, and held while the
            // header is read.
            char skipped[65536];
            const sf_count_t n = Take(skipped, std::min<sf_count_t>(pos - taken_, sizeof skipped));
            if (holding_) held_.insert(held_.end(), skipped, skipped + n);
            taken_ += n;
            continue;
        }
        sf_count_t n = 0;
        if (holding_) {
            const std::size_t before = held_.size();
            held_.resize(before + static_cast<std::size_t>(count - got));
            n = Take(held_.data() + before, count - got);
            held_.resize(before + static_cast<std::size_t>(n));
            std::memcpy(out + got, held_.data() + before, static_cast<std::size_t>(n));
        } else {
            n = Take(out + got, count - got);
        }
        taken_ += n;
        got += n;
        if (n == 0) break;
    }
    return got;
}

bool StreamSource::CopyAll(int to, std::uint64_t limit, bool& tooLong, std::string& error) {
    tooLong = false;
    const auto put = [to, &error](const char* from, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t m = ::write(to, from + done, size - done);
            if (m < 0 && errno == EINTR) continue;
            if (m < 0) {
                error = std::generic_category().message(errno);
                return false;
            }
            done += static_cast<std::size_t>(m);
        }
        return true;
    };
    if (heldFrom_ != 0) {
        error = "the start of the stream is gone";
        return false;
    }
    std::uint64_t total = held_.size();
    if (total > limit) {
        tooLong = true;
        return false;
    }
    if (!put(held_.data(), held_.size())) return false;
    std::vector<char> buffer(std::size_t{1} << 20);
    while (!ended_) {
        const sf_count_t n = Take(buffer.data(), static_cast<sf_count_t>(buffer.size()));
        taken_ += n;
        total += static_cast<std::uint64_t>(n);
        if (total > limit) {
            tooLong = true;
            return false;
        }
        if (!put(buffer.data(), static_cast<std::size_t>(n))) return false;
    }
    if (error_ != 0) {
        error = std::generic_category().message(error_);
        return false;
    }
    return true;
}

}  // namespace scan
