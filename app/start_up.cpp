/*
 * Reads the arguments into a StartRequest, sets the application's identity and failure handler,
 * and queues the opening of an archive for the event loop. Reading the arguments writes only to
 * the two streams it is given and asks nothing of the toolkit, so it can come before the toolkit
 * is initialized.
 */
#include "app/start_up.h"

#include "app/Main.h"
#include "app/failure_report.h"
#include "toolkit/application.h"

#include <filesystem>
#include <ostream>

void setUpApplication() {
    // The class by which desktops group the windows (the instance is the program's file name,
    // "quellbrand"), and the launcher that ties them to the desktop's icon.
    Application().setIdentity("Quellbrand", QUELLBRAND_APP_ID);
    Application().setTitle("Quellbrand");
    Application().useProgramIcon();
    Application().setExceptionHandler(FailureReport::show);
}

namespace {

constexpr const char* kHelp = "Usage: quellbrand [ARCHIVE]\n"
                              "Look inside CDF archives and change an entry's bytes, in a window.\n"
                              "With ARCHIVE, the window opens it at once, as Open does.\n"
                              "\n"
                              "  -h, --help     show this help and exit\n"
                              "  -V, --version  show the version and exit\n"
                              "\n"
                              "For scripts and batch work: quellbrand-cli --help\n";

StartRequest refused(std::ostream& err, const std::string& why) {
    err << "quellbrand: " << why << "\nTry 'quellbrand --help'.\n";
    return StartRequest{2, std::nullopt};
}

} // namespace

StartRequest readCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                             std::ostream& err) {
    StartRequest request;
    bool options = true;
    // The first option that answers or is refused ends the reading, so order counts: a.cdf --help
    // prints the help and drops the archive, while a.cdf b.cdf --help is refused at b.cdf.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            out << kHelp;
            return StartRequest{0, std::nullopt};
        } else if (options && (argument == "--version" || argument == "-V")) {
            out << "quellbrand " QUELLBRAND_VERSION "\n";
            return StartRequest{0, std::nullopt};
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            return refused(err, "unknown option '" + argument + "'");
        } else if (request.archive) {
            return refused(err, "one archive at most; '" + argument + "' is one too many");
        } else {
            // Besides plain paths, a lone - lands here, being one character long, and after -- so
            // does a name such as -old.cdf.
            request.archive = argument;
        }
    }
    return request;
}

void openOnStart(TMainForm& form, const std::string& archive) {
    // The path as the Open dialog would give it: whole, so its next start shows where it was.
    std::error_code unknown;
    std::filesystem::path whole = std::filesystem::absolute(archive, unknown);
    // Normalizing works on the text alone: from /home/me, ../b/a.cdf becomes /home/b/a.cdf. If no
    // absolute path can be formed, the argument is passed on as given.
    const std::string path = unknown ? archive : whole.lexically_normal().string();
    // path is copied into the queued call, which outlives this function's locals; form is held by
    // reference and must still exist when the call runs.
    form.queueCall(
        [&form, path] { Application().run([&form, &path] { form.openArchive(path); }); });
}
