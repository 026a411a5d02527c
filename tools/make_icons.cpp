// Writes the program's icon as PNG files of the given sizes, in the hicolor layout, or as one
// Windows icon file holding every size (each image a PNG, as Windows reads them since Vista):
//
//   quellbrand-icons OUTPUT_DIR 16 32 48 ...  ->  OUTPUT_DIR/16x16/apps/quellbrand.png ...
//   quellbrand-icons FILE.ico 16 32 48 ...

#include "toolkit/qt/program_icon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

// The images are encoded before anything else because the directory ahead of them needs their byte
// lengths. The file is opened last, so a rejected size leaves an existing icon as it was.
bool writeIco(const QString& path, const std::vector<int>& sizes) {
    std::vector<QByteArray> images;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A directory entry has one byte each for width and height, which limits the size to 256.
        // An argument that is not a number arrives as 0 and fails here too.
        if (size <= 0 || size > 256 || !drawIcon(size).save(&buffer, "PNG"))
            return false;
        images.push_back(png);
    }
    QByteArray out;
    const auto u16 = [&out](int value) {
        char bytes[2];
        qToLittleEndian<quint16>(static_cast<quint16>(value), bytes);
        out.append(bytes, 2);
    };
    const auto u32 = [&out](qsizetype value) {
        char bytes[4];
        qToLittleEndian<quint32>(static_cast<quint32>(value), bytes);
        out.append(bytes, 4);
    };
    u16(0);
    u16(1); // an icon
    u16(static_cast<int>(sizes.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per size: for three sizes, 6
    // + 48 = 54.
    qsizetype offset = 6 + 16 * static_cast<qsizetype>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // 256 does not fit in a byte; the format writes it as 0.
        out.append(static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]));
        out.append(static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]));
        out.append('\0'); // no palette
        out.append('\0');
        u16(1);  // planes
        u16(32); // bits per pixel
        u32(images[i].size());
        u32(offset);
        // With two sizes and a first image of 700 bytes, the offsets are 38 and 738.
        offset += images[i].size();
    }
    // Must keep the order of the entries, whose offsets assume it.
    for (const QByteArray& image : images)
        out.append(image);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR SIZE...\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The match is case-sensitive: a name ending in ".ICO" is taken as a directory.
    if (out.endsWith(QStringLiteral(".ico"))) {
        std::vector<int> sizes;
        for (int i = 2; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
        if (!writeIco(out, sizes)) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        // The size is tested first, so a bad one creates no folder; icons already written for
        // earlier sizes stay.
        if (size <= 0 || !QDir().mkpath(folder) ||
            !drawIcon(size).save(folder + QStringLiteral("/quellbrand.png"))) {
            std::fprintf(stderr, "cannot write the %s icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
