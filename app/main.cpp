// Quellbrand: start-up.

#include "app/Main.h"
#include "app/failure_report.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quellbrand"));
    // Ties the window to its launcher, for the desktop's icon and grouping.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUELLBRAND_APP_ID));
    Application().setTitle(QStringLiteral("Quellbrand"));
    Application().setExceptionHandler(FailureReport::show);

    TMainForm MainForm;
    MainForm.show();
    return qtApplication.exec();
}
