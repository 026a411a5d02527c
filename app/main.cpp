// Quellbrand: start-up.

#include "app/Main.h"
#include "app/start_up.h"
#include "archive/program_host.h"
#include "toolkit/application.h"

#include <iostream>

int main(int argc, char* argv[]) {
    const StartRequest request =
        readCommandLine(qb::commandLineArguments(argc, argv), std::cout, std::cerr);
    if (request.exitCode)
        return *request.exitCode;

    // The command line is read above; the toolkit gets none of it, so that nothing but an
    // archive or an answered option gets past it.
    Application().initialize(argv[0]);
    setUpApplication();

    TMainForm& MainForm = Application().createForm<TMainForm>();
    MainForm.show();
    if (request.archive)
        openOnStart(MainForm, *request.archive);
    return Application().runLoop();
}
