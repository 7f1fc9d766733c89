// A stream (a pipe, a FIFO, a character device) as libsndfile reads a file:
// through its virtual I/O, front to back as the bytes arrive. While the
// header is read, every byte taken is held, so that the header may be read
// more than once and seeks within it work; afterwards what has been passed is
// let go, and memory stays that of the header whatever the stream's length.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

class StreamSource {
public:
    // Takes the descriptor; it is closed with the object.
    explicit StreamSource(int fd);
    ~StreamSource();
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    // The first `bytes` of the stream (fewer when it ends before), held.
    std::string_view Head(std::size_t bytes);

    // A view of the stream as a file of `length` bytes for sf_open_virtual:
    // the virtual I/O and its user data. Each has a position of its own.
    struct View;
    SF_VIRTUAL_IO& Io();
    View* NewView(sf_count_t length);

    // The header has been read: bytes are no longer held once read past.
    void StopHolding();

    // True when `bytes` wait in the stream (or all it holds, when it holds
    // less), or it has ended: a read of that many now would not wait for a
    // writer.
    bool AtHand(std::size_t bytes) const;

    // The errno of a failed read, 0 when none failed.
    int Error() const { return error_; }

    // Everything taken so far and the rest of the stream, up to `limit`
    // bytes in all, written to `to`. False with error set when the stream is
    // longer or a read or write fails.
    bool CopyAll(int to, std::uint64_t limit, bool& tooLong, std::string& error);

    // The bytes held from the stream's start while the header is read.
    std::string_view Held() const { return heldFrom_ == 0 ? std::string_view(held_.data(), held_.size()) : ""; }

private:
    static sf_count_t ReadView(void* to, sf_count_t count, void* user);
    static sf_count_t ViewTell(void* user);
    sf_count_t ReadAt(sf_count_t at, void* to, sf_count_t count);
    // Reads from the descriptor until `count` bytes or the end.
    sf_count_t Take(char* to, sf_count_t count);

    int fd_;
    std::vector<char> held_;   // the stream's bytes [heldFrom_, taken_)
    sf_count_t heldFrom_ = 0;  // position of held_[0]
    sf_count_t taken_ = 0;     // bytes read from the descriptor so far
    bool holding_ = true;
    bool ended_ = false;
    int error_ = 0;
    std::vector<std::unique_ptr<View>> views_;
};

}  // namespace scan
