// vadorir-startup-harness: starts the tuner's window exactly as the program
// does and reports how long it took from main() until the window was first
// painted, for the startup figures. With --quit it exits as soon as that has
// happened, so whole runs can be timed and their peak memory read.
//
// Output, one line of key=value: the toolkit's start, the window's creation and
// show() in ms, then main() to the first expose and to the first finished
// paint, and the paint's CLOCK_REALTIME in ns, so that a script can time from
// before the exec.
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/fonts.h"
#include "app/tuneunit.h"
#include "measure/fpu.h"

namespace {

using Clock = std::chrono::steady_clock;

long long RealtimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double MsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Notes the window's first expose and its first finished paint: the paint
// event is stamped once the event loop is idle again after it, when the
// backing store has been flushed to the screen.
class FirstPaint : public QObject {
public:
    FirstPaint(Clock::time_point start, bool quit) : start_(start), quit_(quit) {}
    void Watch(QWidget* form) { form_ = form; }
    // Where the time went: the toolkit's start, the window's creation
    // (FormCreate and its tables, the device count), show().
    Clock::time_point appAt, formAt, shownAt;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!form_) return false;
        if (event->type() == QEvent::Expose && !exposed_ && watched == form_->windowHandle()) {
            exposed_ = true;
            exposeAt_ = Clock::now();
        }
        if (event->type() == QEvent::Paint && !painted_ && watched == form_) {
            painted_ = true;
            QTimer::singleShot(0, this, [this] { Report(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Report() {
        const auto now = Clock::now();
        const long long realtime = RealtimeNs();
        if (!exposed_) exposeAt_ = now;
        std::printf(
            "toolkit_ms=%.3f create_ms=%.3f show_ms=%.3f main_to_expose_ms=%.3f "
            "main_to_painted_ms=%.3f painted_realtime_ns=%lld\n",
            MsSince(start_, appAt), MsSince(appAt, formAt), MsSince(formAt, shownAt), MsSince(start_, exposeAt_),
            MsSince(start_, now), realtime);
        std::fflush(stdout);
        if (quit_) QCoreApplication::quit();
    }

    QWidget* form_ = nullptr;
    Clock::time_point start_;
    Clock::time_point exposeAt_;
    bool quit_;
    bool exposed_ = false;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const auto start = Clock::now();
    bool quit = false;
    for (int i = 1; i < argc; ++i) quit = quit || std::strcmp(argv[i], "--quit") == 0;

    // From here on the same steps as the tuner's own main().
    measure::SetMeasurementPrecision();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Vadorir");
    QApplication::setDesktopFileName("io.github.vadorir.Vadorir");
    QApplication::setWindowIcon(QIcon(":/vadorir.png"));
    measure::SetMeasurementPrecision();
    app::InstallFontSubstitutes();

    // On the application, so that the native window's expose is seen however
    // early it comes.
    FirstPaint watcher(start, quit);
    application.installEventFilter(&watcher);
    watcher.appAt = Clock::now();
    TForm1 Form1;
    watcher.formAt = Clock::now();
    watcher.Watch(&Form1);
    Form1.show();
    watcher.shownAt = Clock::now();
    return application.exec();
}
