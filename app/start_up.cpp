#include "app/start_up.h"

#include "app/failure_report.h"
#include "app/icon.h"
#include "toolkit/application.h"

#include <QApplication>

void setUpApplication() {
    // The class half of the windows' WM_CLASS, by which desktops group them; the instance half
    // is the program's file name, "quellbrand".
    QApplication::setApplicationName(QStringLiteral("Quellbrand"));
    // Ties the windows to the launcher, for the desktop's icon and grouping.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUELLBRAND_APP_ID));
    Application().setTitle(QStringLiteral("Quellbrand"));
    Application().setIcon(programIcon());
    Application().setExceptionHandler(FailureReport::show);
}
