// Reads, writes and closes interrupted by a signal (EINTR), as the preloaded interrupting shim
// makes them: the POSIX host retries a read or a write, takes an interrupted close as done, and
// Open, Replace and Extract succeed.

#include "window_fixtures.h"

#include <QDir>
#include <QTest>

#include <dlfcn.h>

using namespace fixtures;

class TestInterrupted : public QObject {
    Q_OBJECT

private slots:
    void commandsSucceed() {
        const auto interrupt =
            reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "quellbrandInterrupt"));
        const auto interruptions = reinterpret_cast<int (*)(const char*)>(
            ::dlsym(RTLD_DEFAULT, "quellbrandInterruptions"));
        QVERIFY2(interrupt && interruptions, "needs the interrupting shim in LD_PRELOAD");
        const Scratch dir(QStringLiteral("interrupted"));
        const QString archive = dir.path(QStringLiteral("a.CDF"));
        const QString replacement = dir.path(QStringLiteral("replacement"));
        const QString extracted = dir.path(QStringLiteral("extracted"));
        const QByteArray original = sampleArchive();
        writeFile(archive, original);
        writeFile(replacement, "xyz");

        Window window;
        interrupt(1);
        window.open(archive);
        window.select(kBeta.row);
        window.clickWith(window->Button3, replacement);
        window.open(archive);
        window.select(kBeta.row);
        window.clickWith(window->Button2, extracted);
        interrupt(0);

        QCOMPARE(window.reportTexts().join(QStringLiteral(" | ")), QString());
        QCOMPARE(readFile(archive), sampleWith(kBeta, "xyz"));
        QCOMPARE(readFile(extracted), kBeta.bytes().replace(0, 3, "xyz"));
        for (const char* call : {"pread", "pwrite", "close"})
            QVERIFY2(interruptions(call) >= 2, call);
    }
};

QTEST_MAIN(TestInterrupted)
#include "test_interrupted.moc"
