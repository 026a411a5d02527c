// Prints the type Qt's MIME database gives each file, as the program's Open dialog and Qt-based
// desktops ask for it: by name and contents, and by name alone.
//
//   quellbrand-mime-probe FILE...   ->   FILE TYPE-BY-CONTENTS TYPE-BY-NAME
#include <QCoreApplication>
#include <QMimeDatabase>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QMimeDatabase database;
    for (int i = 1; i < argc; ++i) {
        const QString file = QString::fromLocal8Bit(argv[i]);
        std::printf(
            "%s %s %s\n", argv[i], qPrintable(database.mimeTypeForFile(file).name()),
            qPrintable(database.mimeTypeForFile(file, QMimeDatabase::MatchExtension).name()));
    }
    return 0;
}
