// The POSIX host under the preloaded interrupting shim. Reads, writes and closes interrupted by
// a signal (EINTR): the host retries a read or a write, takes an interrupted close as done, and
// Open, Replace and Extract succeed. Folders that cannot hold unnamed files, as on FAT or exFAT:
// saves and rebuilds go through hidden names and leave none behind.

#include "archive/change_lock.h"
#include "archive/commands.h"
#include "archive/edit.h"
#include "faulty_host.h"
#include "window_fixtures.h"

#include <QDir>
#include <QTest>

#include <atomic>

#include <dlfcn.h>
#include <sys/stat.h>

using namespace fixtures;
using Op = FaultyHost::Op;

namespace {

std::string str(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The shim's switch for folders without unnamed files, on for as long as this lives.
class NoUnnamedFiles {
public:
    NoUnnamedFiles()
        : m_switch(
              reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "quellbrandNoUnnamedFiles"))) {
        if (m_switch)
            m_switch(1);
    }
    ~NoUnnamedFiles() {
        if (m_switch)
            m_switch(0);
    }
    bool on() const { return m_switch != nullptr; }

private:
    void (*m_switch)(int);
};

QStringList hiddenIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".quellbrand-*")}, QDir::Files | QDir::Hidden);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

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

    // A rebuild's new archive, written under a hidden name, holds its lock while it is written:
    // another change's clean-up of crashed changes, run just then, takes a dead one beside it
    // and leaves it.
    void namedTemporaryHeldWhileWritten() {
        const NoUnnamedFiles noUnnamed;
        QVERIFY2(noUnnamed.on(), "needs the interrupting shim in LD_PRELOAD");
        const Scratch dir;
        const QString archive = dir.file(QStringLiteral("a.CDF"), sampleArchive());
        const QString extra = dir.file(QStringLiteral("extra"), "EXTRA");
        QStringList during;
        {
            FaultyHost host;
            host.add(FaultyHost::meanwhile(Op::Write, ".quellbrand-", [&] {
                during = hiddenIn(dir.path());
                writeFile(dir.path(QStringLiteral(".quellbrand-Ab12cD34")), "of a crashed change");
                qb::removeStaleTemporaries(str(archive));
                during += hiddenIn(dir.path());
            }));
            try {
                qb::addEntry(str(archive), str(extra), "extra", {});
            } catch (const qb::Failure& failure) {
                QFAIL(failure.what());
            }
        }
        QCOMPARE(during.size(), 2);
        QCOMPARE(during[1], during[0]);
        QVERIFY(during[0] != QStringLiteral(".quellbrand-Ab12cD34"));
        QCOMPARE(hiddenIn(dir.path()), QStringList());
        const Items items = itemsOf(archive);
        QCOMPARE(items.size(), std::size_t(4));
        QCOMPARE(items.back(), (Item{"extra", "EXTRA"}));
    }

    // Saves through hidden names: a new file gets a new file's permissions, a replaced one
    // keeps its own, many saves into one folder (their files made ahead on a second thread
    // where there are two processors) refuse a name taken, and none leaves a hidden file.
    void savesThroughHiddenNames() {
        const NoUnnamedFiles noUnnamed;
        QVERIFY2(noUnnamed.on(), "needs the interrupting shim in LD_PRELOAD");
        const Scratch box;
        QByteArray data;
        for (int i = 0; i < 20000; ++i)
            data += char('a' + (i * 7) % 26);
        const QString source = box.file(QStringLiteral("data"), data);
        const QString out = box.path(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        const QString mine = box.file(QStringLiteral("out/e05"), "mine");
        const QString replaced = box.file(QStringLiteral("replaced"), "old");
        QVERIFY(::chmod(QFile::encodeName(replaced).constData(), 0640) == 0);
        const mode_t mask = ::umask(022);
        qb::CheckedFile archive;
        archive.bind(str(source));
        archive.openForReading();
        std::vector<qb::EntrySpan> spans;
        for (int i = 0; i < 20; ++i)
            spans.push_back({i * 1000, 1000});
        const auto name = [&](std::size_t i) {
            return out + QStringLiteral("/e%1").arg(int(i), 2, 10, QLatin1Char('0'));
        };
        QStringList refused;
        std::atomic<int> hiddenWrites{0};
        {
            FaultyHost host;
            FaultyHost::Fault counting =
                FaultyHost::meanwhile(Op::Write, ".quellbrand-", [&] { ++hiddenWrites; });
            counting.times = 1 << 30;
            host.add(counting);
            qb::saveEntry(archive, {100, 50}, str(box.path(QStringLiteral("new"))));
            qb::saveEntry(archive, {200, 60}, str(replaced));
            qb::FolderSaves saves(archive, str(out), spans);
            saves.writeAhead([&](std::size_t i) { return str(name(i)); });
            for (std::size_t i = 0; i < spans.size(); ++i)
                try {
                    saves.save(i, str(name(i)), qb::Overwrite::Refused);
                } catch (const qb::Failure& failure) {
                    refused << QFileInfo(name(i)).fileName() + ": " + failure.what();
                }
        }
        ::umask(mask);
        QVERIFY2(hiddenWrites >= 21, "the saves went through no hidden name");
        QCOMPARE(refused, QStringList{QStringLiteral("e05: File exists")});
        QCOMPARE(readFile(box.path(QStringLiteral("new"))), data.mid(100, 50));
        QCOMPARE(modeOf(box.path(QStringLiteral("new"))), mode_t(0644));
        QCOMPARE(readFile(replaced), data.mid(200, 60));
        QCOMPARE(modeOf(replaced), mode_t(0640));
        QCOMPARE(readFile(mine), QByteArray("mine"));
        for (std::size_t i = 0; i < spans.size(); ++i)
            if (i != 5) {
                QVERIFY2(readFile(name(i)) == data.mid(int(i) * 1000, 1000), qPrintable(name(i)));
                QCOMPARE(modeOf(name(i)), mode_t(0644));
            }
        QCOMPARE(hiddenIn(box.path()) + hiddenIn(out), QStringList());
    }
};

QTEST_MAIN(TestInterrupted)
#include "test_interrupted.moc"
