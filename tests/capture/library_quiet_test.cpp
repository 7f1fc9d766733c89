// The sound libraries' chatter is kept off the terminal only for the thread
// that calls into them: a warning another thread prints meanwhile, or a
// sanitizer's report written straight to fd 2, is always seen, however long
// the quiet call is held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "capture/library_quiet.h"

namespace {

// Fd 2 goes to a file for the test's own reading, and back after.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() { Restore(); }
    std::string Text() {
        Restore();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

TEST(LibraryQuiet, SilencesOnlyTheCallingThreadWhileItIsHeld) {
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    bool letGo = false;
    CapturedStderr captured;
    std::thread library([&] {
        {
            const wavein::LibraryQuiet quiet;
            std::fprintf(stderr, "library noise\n");
            std::unique_lock<std::mutex> lock(mutex);
            inside = true;
            cv.notify_all();
            // As a call that a stalled server holds.
            cv.wait(lock, [&] { return letGo; });
            std::fprintf(stderr, "more library noise\n");
        }
        std::fprintf(stderr, "after the call\n");
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return inside; });
    }
    std::fprintf(stderr, "warning from the window\n");
    const char report[] = "report written to fd 2\n";
    ASSERT_EQ(::write(STDERR_FILENO, report, sizeof report - 1), static_cast<ssize_t>(sizeof report - 1));
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
    }
    cv.notify_all();
    library.join();
    EXPECT_EQ(captured.Text(), "warning from the window\nreport written to fd 2\nafter the call\n");
}

}  // namespace
