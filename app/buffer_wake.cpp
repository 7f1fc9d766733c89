#include "app/buffer_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>

#include "capture/wavein.h"

namespace app {

BufferWake::BufferWake(QObject* parent) : QObject(parent) {
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) return;  // the wait then still wakes on window messages and ticks
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    wavein::SetBufferDoneHook(&BufferWake::Signal, this);
}

BufferWake::~BufferWake() {
    wavein::SetBufferDoneHook(nullptr, nullptr);
    if (fd_ >= 0) ::close(fd_);
}

void BufferWake::Signal(void* context) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(static_cast<BufferWake*>(context)->fd_, &one, sizeof one);
}

void BufferWake::Drain() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(fd_, &count, sizeof count);
}

}  // namespace app
