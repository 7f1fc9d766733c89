// Keeps the sound libraries' own chatter off the terminal without blinding
// the process. PortAudio's host API code prints every failed attempt it
// makes, straight to stdio's stderr; pointing fd 2 elsewhere around such a
// call would also swallow, for as long as a stalled server holds the call,
// every warning and sanitizer report any other thread writes. Instead stdio's
// stderr becomes a stream that drops what the marked thread writes inside a
// LibraryQuiet and passes everything else on to fd 2 unbuffered. Fd 2 itself
// is never touched: what writes to it directly (a sanitizer's report) is
// always seen.
#pragma once

namespace wavein {

class LibraryQuiet {
public:
    LibraryQuiet();
    ~LibraryQuiet();
    LibraryQuiet(const LibraryQuiet&) = delete;
    LibraryQuiet& operator=(const LibraryQuiet&) = delete;

private:
    bool outer_;
};

}  // namespace wavein
