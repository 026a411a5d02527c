#include "app/start_up.h"

#include "app/Main.h"
#include "app/failure_report.h"
#include "app/icon.h"
#include "toolkit/application.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <ostream>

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
            request.archive = argument;
        }
    }
    return request;
}

void openOnStart(TMainForm& form, const std::string& archive) {
    // The path as the Open dialog would give it: whole, so its next start shows where it was.
    const QString path =
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(archive))).absoluteFilePath();
    QTimer::singleShot(
        0, &form, [&form, path] { Application().run([&form, &path] { form.openArchive(path); }); });
}
