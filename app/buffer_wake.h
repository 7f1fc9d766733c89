// Wakes the window's event loop when the capture layer reports a filled
// buffer, so the measurement loop can block while it waits instead of spinning.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace app {

class BufferWake : public QObject {
    Q_OBJECT
public:
    explicit BufferWake(QObject* parent = nullptr);
    ~BufferWake() override;
    BufferWake(const BufferWake&) = delete;
    BufferWake& operator=(const BufferWake&) = delete;

private:
    // Runs on the audio side: one write to an eventfd, nothing that blocks.
    static void Signal(void* context);
    void Drain();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace app
