#include <QApplication>
#include <QIcon>
#include <iostream>
#include <memory>

#include "app/audio_exit.h"
#include "app/command_line.h"
#include "app/fonts.h"
#include "app/own_look.h"
#include "app/session_bus.h"
#include "app/tuner_mode.h"
#include "app/tuneunit.h"
#include "measure/fpu.h"

int main(int argc, char** argv) {
    if (const auto status = app::AnswerCommandLine(argc, argv, VADORIR_VERSION, std::cout)) return *status;

    measure::SetMeasurementPrecision();
    app::LaunchNoSessionBus();
    app::ToolkitArguments toolkit(argc, argv);
    auto start = std::make_unique<app::ToolkitStart>();
    QApplication application(toolkit.argc, toolkit.argv);
    start.reset();
    QApplication::setApplicationName("Vadorir");
    QApplication::setApplicationVersion(VADORIR_VERSION);
    QApplication::setDesktopFileName("io.github.vadorir.Vadorir");
    QApplication::setWindowIcon(QIcon(":/vadorir.png"));
    // Once more after the toolkit and its plugins have loaded, in case one of
    // them changed the control word.
    measure::SetMeasurementPrecision();
    app::InstallFontSubstitutes();
    app::UseOwnLook();

    TForm1 Form1(nullptr, app::ModeOfArguments(argc, argv));
    Form1.show();
    return app::LeaveSoundSystem(application.exec());
}
