// Where saves and rebuilds put their bytes when another program acts at the last moment: a
// file made at a name that may not be replaced, a target swapped for a link or the folder
// swapped for another, and whether the names given are made durable.

#include "archive/checked_file.h"
#include "archive/commands.h"
#include "archive/edit.h"
#include "archive/failure.h"
#include "faulty_host.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;
using Op = FaultyHost::Op;

namespace {

std::string str(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A change of the archive at path, made through the archive layer.
using Change = std::function<void(const QString& archive, const QString& folder)>;

Change adding() {
    return [](const QString& archive, const QString& folder) {
        writeFile(folder + "/extra", "EXTRA");
        qb::addEntry(str(archive), str(folder + "/extra"), "extra", {});
    };
}
Change removing() {
    return [](const QString& archive, const QString&) { qb::removeEntry(str(archive), 1, {}); };
}
Change compacting() {
    return [](const QString& archive, const QString&) { qb::compactArchive(str(archive), {}); };
}
Change replacingInPlace() {
    return [](const QString& archive, const QString& folder) {
        writeFile(folder + "/short", "ab");
        qb::replaceOrGrow(str(archive), 0, str(folder + "/short"), false, {});
    };
}

// What the archive holds once the change is made.
Items afterChange(const QString& name) {
    const Items three = {itemOf(kAlpha), itemOf(kBeta), itemOf(kGamma)};
    if (name == "add")
        return {three[0], three[1], three[2], {"extra", "EXTRA"}};
    if (name == "remove")
        return {three[0], three[2]};
    if (name == "replace in place")
        return {{"alpha.txt", "abPHA"}, three[1], three[2]};
    return three;
}

// What is swapped in at out/alpha.txt, or for out itself, at one step of a save.
enum class Swap { LinkOut, HardLinkOut, FolderForLink };

// Replaces path by a symbolic link to to, in one rename, as another program would.
void becomeLink(const QString& path, const QString& to) {
    const QString spare = path + ".swap";
    QFile::remove(spare);
    QVERIFY(QFile::link(to, spare));
    QVERIFY(::rename(QFile::encodeName(spare).constData(), QFile::encodeName(path).constData()) ==
            0);
}

} // namespace
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Swap)

class TestSaveSafety : public QObject {
    Q_OBJECT

    Scratch m_dir;
    QString m_archive;

    void fresh() {
        for (const QString& name : m_dir.files())
            QFile::remove(m_dir.path(name));
        m_archive = m_dir.file(QStringLiteral("edit.CDF"), sampleArchive());
    }

private slots:
    // The rebuild's rename, and the name of the undo file an in-place change writes before it
    // writes over the archive, are made durable: the folder is synced once they are given.
    void namesAreSynced_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("name"); // the file the folder holds by the sync
        QTest::newRow("add") << adding() << "edit.CDF";
        QTest::newRow("remove") << removing() << "edit.CDF";
        QTest::newRow("compact") << compacting() << "edit.CDF";
        QTest::newRow("replace in place") << replacingInPlace() << "edit.CDF.undo";
    }
    void namesAreSynced() {
        QFETCH(Change, change);
        QFETCH(QString, name);
        fresh();
        const auto inode = [&] {
            struct stat st {};
            return ::stat(QFile::encodeName(m_archive).constData(), &st) == 0 ? st.st_ino : 0;
        };
        const ino_t old = inode();
        bool placed = false;
        FaultyHost host;
        host.add(FaultyHost::meanwhile(Op::SyncFolder, str(name), [&] {
            placed =
                QFileInfo::exists(m_dir.path(name)) && (name.endsWith(".undo") || inode() != old);
        }));
        change(m_archive, m_dir.path());
        QVERIFY(host.calls(Op::SyncFolder) > 0);
        QVERIFY2(placed, "the folder was not synced once the name was given");
    }

    // A failed sync of the folder is reported. A rebuild has taken the archive's place by then,
    // and that change stands (with its backup); the report says it is written but could be
    // undone by a power cut. An in-place change has not begun: nothing is written.
    void failedFolderSyncIsReported_data() { namesAreSynced_data(); }
    void failedFolderSyncIsReported() {
        QFETCH(Change, change);
        QFETCH(QString, name);
        fresh();
        const QByteArray before = readFile(m_archive);
        QString text;
        {
            FaultyHost host;
            host.add(FaultyHost::fail(Op::SyncFolder, FaultyHost::kDeviceError));
            try {
                change(m_archive, m_dir.path());
            } catch (const qb::Failure& failure) {
                text = failure.what();
            }
        }
        QVERIFY2(!text.isEmpty(), "the failed sync went unreported");
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        if (name.endsWith(".undo")) {
            QCOMPARE(readFile(m_archive), before);
            return;
        }
        QVERIFY2(text.contains("is written, but its folder could not be synced (I/O error 1005)") &&
                     text.contains("a power cut may still undo the change"),
                 qPrintable(text));
        QCOMPARE(itemsOf(m_archive), afterChange(tag));
        qb::restoreArchive(str(m_archive), {});
        QCOMPARE(readFile(m_archive), before);
    }

    // pack -o NEW: a file another program makes at NEW while pack writes is never replaced.
    void packKeepsAFileMadeMeanwhile() {
        fresh();
        const QString folder = m_dir.path("to-pack");
        QVERIFY(QDir().mkpath(folder));
        writeFile(folder + "/one", "1");
        const QString target = m_dir.path("packed.CDF");
        const QStringList before = m_dir.files();
        int code = 0;
        {
            FaultyHost host;
            host.add(FaultyHost::meanwhile(Op::Publish, "packed.CDF",
                                           [&] { writeFile(target, "theirs"); }));
            std::vector<std::string> skipped;
            code = ioCodeOf([&] { qb::packFolder(str(folder), str(target), "", {}, skipped); });
        }
        QCOMPARE(code, qb::io::FileExists);
        QCOMPARE(readFile(target), QByteArray("theirs"));
        QCOMPARE(m_dir.files(), QStringList(before) << "packed.CDF");
    }

    // A save that may not overwrite (extract without --overwrite, a patch's files), when
    // another program makes the target after the save's first look: "File exists", and the
    // other program's file stays, on the system's own host.
    void refusedSaveKeepsAFileMadeMeanwhile() {
        fresh();
        const QString out = m_dir.path("out");
        QVERIFY(QDir().mkpath(out));
        const QString target = out + "/alpha.txt";
        qb::CheckedFile archive;
        archive.bind(str(m_archive));
        archive.openForReading();
        FaultyHost host;
        host.add(
            FaultyHost::meanwhile(Op::Publish, "alpha.txt", [&] { writeFile(target, "theirs"); }));
        QString text;
        try {
            qb::saveEntry(archive, {kAlpha.offset, kAlpha.size}, str(target), {},
                          qb::Overwrite::Refused);
        } catch (const qb::IoError& failure) {
            QCOMPARE(failure.code(), qb::io::FileExists);
            text = failure.what();
        }
        QCOMPARE(text, QStringLiteral("File exists"));
        QCOMPARE(host.calls(Op::Publish), 1);
        QCOMPARE(readFile(target), QByteArray("theirs"));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"alpha.txt"});
    }

    // extract --overwrite over out/alpha.txt while another program swaps it at each step of the
    // save, or swaps the folder once the new file is made in it: nothing outside out/ is ever
    // written, whatever the save then reports.
    void swappedTargetIsNeverWrittenThrough_data() {
        QTest::addColumn<Op>("step");
        QTest::addColumn<Swap>("swap");
        QTest::addColumn<bool>("inPlace"); // the save writes the file in place
        for (const bool inPlace : {false, true}) {
            const char* how = inPlace ? ", in place" : ", replaced";
            for (const Op step : {Op::InspectTarget, Op::Open, Op::CreateTemporary, Op::Publish}) {
                if ((step == Op::Open) != inPlace && step != Op::InspectTarget)
                    continue;
                for (const Swap swap : {Swap::LinkOut, Swap::HardLinkOut, Swap::FolderForLink}) {
                    if (swap == Swap::FolderForLink && step != Op::Publish)
                        continue;
                    const char* what = swap == Swap::LinkOut       ? "a link out"
                                       : swap == Swap::HardLinkOut ? "a hard link out"
                                                                   : "the folder for a link";
                    QTest::addRow("%s at %s%s", what, nameOf(step), how) << step << swap << inPlace;
                }
            }
        }
    }
    void swappedTargetIsNeverWrittenThrough() {
        QFETCH(Op, step);
        QFETCH(Swap, swap);
        QFETCH(bool, inPlace);
        fresh();
        const Scratch box;
        const QString out = box.path("out");
        const QString elsewhere = box.path("elsewhere");
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(elsewhere));
        const QString target = out + "/alpha.txt";
        writeFile(target, "old");
        const QString victim = elsewhere + "/alpha.txt";
        writeFile(victim, "precious");
        const auto swapNow = [&] {
            switch (swap) {
            case Swap::LinkOut:
                becomeLink(target, victim);
                break;
            case Swap::HardLinkOut: {
                const QString spare = target + ".swap";
                QVERIFY(::link(QFile::encodeName(victim).constData(),
                               QFile::encodeName(spare).constData()) == 0);
                QVERIFY(::rename(QFile::encodeName(spare).constData(),
                                 QFile::encodeName(target).constData()) == 0);
                break;
            }
            case Swap::FolderForLink:
                QVERIFY(QDir().rename(out, out + ".moved"));
                QVERIFY(QFile::link(elsewhere, out));
                break;
            }
        };
        qb::CheckedFile archive;
        archive.bind(str(m_archive));
        archive.openForReading();
        {
            FaultyHost host;
            if (inPlace)
                host.add(FaultyHost::seenAs("alpha.txt", [](qb::SaveTarget& t) {
                    if (t.kind == qb::SaveTarget::Kind::Regular)
                        t.keepInPlace = true;
                }));
            host.add(FaultyHost::meanwhile(step, "alpha.txt", swapNow));
            try {
                qb::saveEntry(archive, {kAlpha.offset, kAlpha.size}, str(target), {},
                              qb::Overwrite::NoLinks);
            } catch (const qb::Failure&) {
                // Refused, or the other program's swap won: either way, see below.
            }
            QVERIFY(host.calls(step) > 0);
        }
        QCOMPARE(readFile(victim), QByteArray("precious"));
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"alpha.txt"});
    }

    // The same with a real race: a second thread swaps out/alpha.txt between a file and a
    // link out of the folder while the save runs again and again.
    void racedTargetIsNeverWrittenThrough() {
        fresh();
        const Scratch box;
        const QString out = box.path("out");
        const QString elsewhere = box.path("elsewhere");
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(elsewhere));
        const QString target = out + "/alpha.txt";
        const QString victim = elsewhere + "/alpha.txt";
        writeFile(victim, "precious");
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            const QByteArray to = QFile::encodeName(target);
            const QByteArray file = QFile::encodeName(out + "/.file");
            const QByteArray link = QFile::encodeName(out + "/.link");
            const QByteArray from = QFile::encodeName(victim);
            for (bool asLink = false; !done; asLink = !asLink) {
                if (asLink) {
                    ::unlink(link.constData());
                    if (::symlink(from.constData(), link.constData()) == 0)
                        ::rename(link.constData(), to.constData());
                } else {
                    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (fd >= 0) {
                        ::close(fd);
                        ::rename(file.constData(), to.constData());
                    }
                }
            }
        });
        qb::CheckedFile archive;
        archive.bind(str(m_archive));
        archive.openForReading();
        int saved = 0;
        for (int i = 0; i < 400; ++i) {
            try {
                qb::saveEntry(archive, {kAlpha.offset, kAlpha.size}, str(target), {},
                              qb::Overwrite::NoLinks);
                ++saved;
            } catch (const qb::Failure&) {
            }
        }
        done = true;
        swapper.join();
        QCOMPARE(readFile(victim), QByteArray("precious"));
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"alpha.txt"});
        QVERIFY(saved > 0);
    }
};

QTEST_GUILESS_MAIN(TestSaveSafety)
#include "test_save_safety.moc"
