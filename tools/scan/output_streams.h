// Standard output and standard error kept for the program's own lines. The
// libraries it reads files with print messages of their own (libsndfile's
// "Error A : XX" to standard output for a damaged SDS file, libmpg123's to
// standard error for a damaged MP3), which must not end up among the rows.
#pragma once

#include <cstdio>

namespace scan {

// Takes standard output for the rows: a private copy of fd 1 carries them from
// now on, and fd 1 itself points at /dev/null for the rest of the run, where
// only the libraries write. Call once, first thing. Returns the stream of the
// rows, or null when there is no standard output to write to.
std::FILE* ClaimStandardOutput();

// While one lives, the C library's stderr stream writes to /dev/null:
// wrapped around the calls into the audio libraries, which print through it,
// so that their messages do not reach the user. fd 2 itself is left as it is,
// so that what is written to it directly (a sanitizer's report, the C
// library's own fatal messages) is always seen. The program's own messages
// are written outside it.
class QuietLibraries {
public:
    QuietLibraries();
    ~QuietLibraries();
    QuietLibraries(const QuietLibraries&) = delete;
    QuietLibraries& operator=(const QuietLibraries&) = delete;

private:
    std::FILE* saved_;  // the stream as it was
};

}  // namespace scan
