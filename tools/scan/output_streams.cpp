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

QuietLibraries::QuietLibraries() : saved_(stderr) {
    // A stream of its own over a copy of /dev/null, opened once.
    static std::FILE* const quiet = [] {
        const int null = NullDevice();
        const int fd = null < 0 ? -1 : ::fcntl(null, F_DUPFD_CLOEXEC, 3);
        std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "w");
        if (!stream && fd >= 0) ::close(fd);
        return stream;
    }();
    if (!quiet) return;
    std::fflush(stderr);
    stderr = quiet;
}

QuietLibraries::~QuietLibraries() {
    std::fflush(stderr);
    stderr = saved_;
}

}  // namespace scan
