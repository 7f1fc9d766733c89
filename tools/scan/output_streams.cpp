#include "tools/scan/output_streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace scan {

namespace {

// /dev/null, opened once and kept at a descriptor above the standard three.
int NullDevice() {
    static const int fd = [] {
        const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (opened < 0 || opened > 2) return opened;
        // A standard descriptor was closed and /dev/null took its place: keep
        // it there and take a copy above for ourselves.
        return ::fcntl(opened, F_DUPFD_CLOEXEC, 3);
    }();
    return fd;
}

}  // namespace

std::FILE* ClaimStandardOutput() {
    std::fflush(stdout);
    const int rows = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int null = NullDevice();
    if (null >= 0) ::dup2(null, 1);
    if (rows < 0) return nullptr;
    std::FILE* stream = ::fdopen(rows, "w");
    if (!stream) {
        ::close(rows);
        return nullptr;
    }
    // A terminal sees each row as it is measured, as it did on fd 1.
    if (::isatty(rows)) std::setvbuf(stream, nullptr, _IOLBF, 0);
    return stream;
}

QuietLibraries::QuietLibraries() : saved_(::fcntl(2, F_DUPFD_CLOEXEC, 3)), active_(false) {
    const int null = NullDevice();
    if (null < 0) return;
    std::fflush(stderr);
    active_ = ::dup2(null, 2) == 2;
}

QuietLibraries::~QuietLibraries() {
    if (!active_) {
        if (saved_ >= 0) ::close(saved_);
        return;
    }
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    } else {
        ::close(2);
    }
}

}  // namespace scan
