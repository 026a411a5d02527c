// Quellbrand: start-up.

#include "app/Main.h"
#include "app/start_up.h"
#include "archive/program_host.h"

#include <QApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    const StartRequest request =
        readCommandLine(qb::commandLineArguments(argc, argv), std::cout, std::cerr);
    if (request.exitCode)
        return *request.exitCode;

    // The command line is read above; Qt gets none of it, so that nothing but an archive or
    // an answered option gets past it.
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);
    setUpApplication();

    TMainForm MainForm;
    MainForm.show();
    if (request.archive)
        openOnStart(MainForm, *request.archive);
    return qtApplication.exec();
}
