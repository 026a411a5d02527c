// Writes the program's icon as PNG files of the given sizes, in the hicolor layout:
//
//   quellbrand-icons OUTPUT_DIR 16 32 48 ...  ->  OUTPUT_DIR/16x16/apps/quellbrand.png ...

#include "toolkit/qt/program_icon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR SIZE...\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (size <= 0 || !QDir().mkpath(folder) ||
            !drawIcon(size).save(folder + QStringLiteral("/quellbrand.png"))) {
            std::fprintf(stderr, "cannot write the %s icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
