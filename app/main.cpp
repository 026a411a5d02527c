// Quellbrand: start-up.

#include "app/Main.h"
#include "app/failure_report.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quellbrand"));
    Application().setTitle(QStringLiteral("Quellbrand"));
    Application().setExceptionHandler(FailureReport::show);

    TMainForm MainForm;
    MainForm.show();
    return qtApplication.exec();
}
