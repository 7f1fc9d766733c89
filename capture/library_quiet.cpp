#include "capture/library_quiet.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace wavein {
namespace {

thread_local bool t_quiet = false;

ssize_t WriteUnlessQuiet(void*, const char* data, std::size_t size) {
    if (t_quiet) return static_cast<ssize_t>(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Once, and for good: the stream is never closed, so no one is left with a
// stale pointer to it.
void InstallFilter() {
    static std::once_flag once;
    std::call_once(once, [] {
        cookie_io_functions_t io{};
        io.write = &WriteUnlessQuiet;
        FILE* filtered = ::fopencookie(nullptr, "w", io);
        if (filtered == nullptr) return;
        std::setvbuf(filtered, nullptr, _IONBF, 0);
        std::fflush(stderr);
        // The C library lets a program point stderr at a stream of its own.
        stderr = filtered;
    });
}

}  // namespace

LibraryQuiet::LibraryQuiet() : outer_(!t_quiet) {
    InstallFilter();
    t_quiet = true;
}

LibraryQuiet::~LibraryQuiet() {
    if (outer_) t_quiet = false;
}

}  // namespace wavein
