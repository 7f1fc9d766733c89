#include <QApplication>
#include <QIcon>

#include "app/audio_exit.h"
#include "app/fonts.h"
#include "app/tuneunit.h"
#include "measure/fpu.h"

int main(int argc, char** argv) {
    measure::SetMeasurementPrecision();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Vadorir");
    QApplication::setApplicationVersion(VADORIR_VERSION);
    QApplication::setDesktopFileName("io.github.vadorir.Vadorir");
    QApplication::setWindowIcon(QIcon(":/vadorir.png"));
    // Once more after the toolkit and its plugins have loaded, in case one of
    // them changed the control word.
    measure::SetMeasurementPrecision();
    app::InstallFontSubstitutes();

    TForm1 Form1;
    Form1.show();
    return app::LeaveSoundSystem(application.exec());
}
