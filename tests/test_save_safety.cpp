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
#include <QMap>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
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

// Bytes that differ from one position to the next, for entries cut out of them.
QByteArray patterned(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    return bytes;
}

using Spans = std::vector<qb::EntrySpan>;

} // namespace
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Swap)
Q_DECLARE_METATYPE(Spans)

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

    // Many entries saved into one folder: the bytes of small entries side by side are read for
    // many at once, those from the first of them on in any order within a read's reach, and
    // each file holds its own entry's.
    void manySavesReadAlongTheEntries_data() {
        QTest::addColumn<Spans>("spans");
        QTest::addColumn<int>("reads");
        const Spans four = {{0, 1000}, {1000, 1000}, {2000, 1000}, {3000, 1000}};
        QTest::newRow("side by side") << four << 1;
        QTest::newRow("in reverse") << Spans(four.rbegin(), four.rend()) << 4;
        QTest::newRow("shuffled within reach")
            << Spans{{2000, 1000}, {2500, 700}, {3000, 1000}, {1000, 1000}, {0, 1000}} << 3;
        QTest::newRow("two runs far apart")
            << Spans{{0, 1000}, {1000, 1000}, {3000000, 1000}, {3001000, 1000}} << 2;
        QTest::newRow("far apart in one reach") << Spans{{0, 1000}, {500000, 1000}} << 2;
        QTest::newRow("a large one between")
            << Spans{{0, 1000}, {1000, 100000}, {101000, 1000}, {102000, 1000}} << 3;
        QTest::newRow("empty ones") << Spans{{0, 1000}, {1000, 0}, {1000, 1000}, {9, 0}} << 1;
        Spans many;
        for (int i = 0; i < 20; ++i)
            many.push_back({i * 60000, 60000});
        QTest::newRow("more than one read holds") << many << 2;
    }
    void manySavesReadAlongTheEntries() {
        QFETCH(Spans, spans);
        QFETCH(int, reads);
        const Scratch box;
        const QByteArray data = patterned(3200000);
        const QString source = box.file("data", data);
        const QString out = box.path("out");
        QVERIFY(QDir().mkpath(out));
        qb::CheckedFile archive;
        archive.bind(str(source));
        archive.openForReading();
        FaultyHost host;
        host.add(FaultyHost::noCopyRange());
        {
            qb::FolderSaves saves(archive, str(out), spans);
            for (std::size_t i = 0; i < spans.size(); ++i)
                saves.save(i, str(out + "/e" + QString::number(i)), qb::Overwrite::Refused);
        }
        QCOMPARE(host.calls(Op::Read), reads);
        QCOMPARE(host.calls(Op::OpenFolder), 1);
        for (std::size_t i = 0; i < spans.size(); ++i)
            QVERIFY2(readFile(out + "/e" + QString::number(i)) ==
                         data.mid(spans[i].offset, spans[i].size),
                     qPrintable(QString::number(i)));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                 qsizetype(spans.size()));
    }

    // Each step of a save into a folder held for many failing on one file: that file alone is
    // refused with the step's failure and leaves nothing, and the others are saved.
    void manySavesFailEachStep_data() {
        QTest::addColumn<FaultyHost::Fault>("fault");
        QTest::addColumn<QString>("failure"); // what beta's save says; empty: it is saved
        QTest::addColumn<int>("failed");      // how many saves fail
        QTest::newRow("folder not held")
            << FaultyHost::fail(Op::OpenFolder, qb::io::AccessDenied) << QString() << 0;
        QTest::newRow("temporary file")
            << FaultyHost::fail(Op::CreateTemporary, qb::io::AccessDenied, "beta")
            << "File access denied" << 1;
        QTest::newRow("write") << FaultyHost::fail(Op::Write, qb::io::DiskFull, "beta")
                               << "Disk full" << 1;
        QTest::newRow("write cut short")
            << FaultyHost::cut(Op::Write, 0).on("beta") << "Disk full" << 1;
        QTest::newRow("naming") << FaultyHost::fail(Op::Publish, qb::io::AccessDenied, "beta")
                                << "File access denied" << 1;
        // Another program makes the name between the save's start and its naming.
        QTest::newRow("named meanwhile by another")
            << FaultyHost::meanwhile(Op::Publish, "beta", [] {}) << "File exists" << 1;
        // The read for many fails once: each entry is read on its own then.
        QTest::newRow("read for many")
            << FaultyHost::fail(Op::Read, FaultyHost::kDeviceError, "data").once() << QString()
            << 0;
        QTest::newRow("every read") << FaultyHost::fail(Op::Read, FaultyHost::kDeviceError, "data")
                                    << "I/O error 1005" << 3;
    }
    void manySavesFailEachStep() {
        QFETCH(FaultyHost::Fault, fault);
        QFETCH(QString, failure);
        QFETCH(int, failed);
        const Scratch box;
        const QByteArray data = patterned(3000);
        const QString source = box.file("data", data);
        const QString out = box.path("out");
        QVERIFY(QDir().mkpath(out));
        const bool theirs = QString(QTest::currentDataTag()).startsWith("named meanwhile");
        if (theirs)
            fault.before = [&] { writeFile(out + "/beta", "theirs"); };
        const QStringList names = {"alpha", "beta", "gamma"};
        QMap<QString, QString> said;
        {
            FaultyHost host;
            host.add(FaultyHost::noCopyRange());
            host.add(fault);
            qb::CheckedFile archive; // opened through the host, which knows it by its name then
            archive.bind(str(source));
            archive.openForReading();
            qb::FolderSaves saves(archive, str(out), {{0, 1000}, {1000, 1000}, {2000, 1000}});
            for (int i = 0; i < names.size(); ++i)
                try {
                    saves.save(std::size_t(i), str(out + "/" + names[i]), qb::Overwrite::Refused);
                } catch (const qb::Failure& refused) {
                    said[names[i]] = QString::fromUtf8(refused.what());
                }
            QVERIFY(host.calls(fault.op) > 0);
        }
        QCOMPARE(said.size(), failed);
        if (!failure.isEmpty())
            QCOMPARE(said.value("beta"), failure);
        QStringList left;
        for (int i = 0; i < names.size(); ++i) {
            if (said.contains(names[i]))
                continue;
            left << names[i];
            QCOMPARE(readFile(out + "/" + names[i]), data.mid(i * 1000, 1000));
        }
        if (theirs) {
            left << "beta";
            QCOMPARE(readFile(out + "/beta"), QByteArray("theirs"));
        }
        left.sort();
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), left);
    }

    // The folder held for many saves is the one they land in: swapped for a link out after it
    // was opened, nothing is written where the link leads.
    void manySavesStayInTheFolderHeld() {
        const Scratch box;
        const QByteArray data = patterned(72000);
        const QString source = box.file("data", data);
        const QString out = box.path("out");
        const QString elsewhere = box.path("elsewhere");
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(elsewhere));
        qb::CheckedFile archive;
        archive.bind(str(source));
        archive.openForReading();
        {
            qb::FolderSaves saves(archive, str(out), {{0, 1000}, {1000, 1000}, {2000, 70000}});
            QVERIFY(QDir().rename(out, out + ".moved"));
            QVERIFY(QFile::link(elsewhere, out));
            saves.save(0, str(out + "/alpha"), qb::Overwrite::Refused);
            // One too large to be saved unseen is looked for by its path, and still only takes
            // a free name.
            saves.save(2, str(out + "/gamma"), qb::Overwrite::Refused);
            // One that may replace what it finds was checked where the path leads now, so it is
            // not made in the folder held.
            QVERIFY_THROWS_EXCEPTION(qb::Failure,
                                     saves.save(1, str(out + "/beta"), qb::Overwrite::NoLinks));
        }
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(
            QDir(out + ".moved").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"alpha", "gamma"}));
        QCOMPARE(readFile(out + ".moved/alpha"), data.left(1000));
        QCOMPARE(readFile(out + ".moved/gamma"), data.mid(2000));
    }

    // A save that may replace a file is checked by the path (not the open archive, not a link,
    // no other hard links): where the folder held was moved aside and another made at its path,
    // what stands at the name in the folder held was never checked, and stays as it was.
    void manySavesReplaceOnlyWhatWasChecked_data() {
        QTest::addColumn<QString>("standing");
        QTest::newRow("the open archive") << "archive";
        QTest::newRow("a symbolic link") << "link";
        QTest::newRow("a file with other hard links") << "hard link";
    }
    void manySavesReplaceOnlyWhatWasChecked() {
        QFETCH(QString, standing);
        const Scratch box;
        const QByteArray data = patterned(2000);
        const QString out = box.path("out");
        QVERIFY(QDir().mkpath(out));
        const QString source = box.file("out/data", data);
        const QString other = box.file("other", "other's");
        if (standing == "link")
            QVERIFY(QFile::link(other, out + "/beta"));
        else if (standing == "hard link")
            QCOMPARE(::link(qPrintable(other), qPrintable(out + "/beta")), 0);
        const QString name = standing == "archive" ? "data" : "beta";
        const QString moved = out + ".moved";
        qb::CheckedFile archive;
        archive.bind(str(source));
        archive.openForReading();
        {
            qb::FolderSaves saves(archive, str(out), {{0, 1000}, {1000, 1000}});
            QVERIFY(QDir().rename(out, moved));
            QVERIFY(QDir().mkpath(out));
            try {
                saves.save(1, str(out + "/" + name), qb::Overwrite::NoLinks);
            } catch (const qb::Failure&) {
            }
        }
        if (standing == "archive")
            QCOMPARE(readFile(moved + "/data"), data);
        else
            QCOMPARE(QFileInfo(moved + "/beta").isSymLink(), standing == "link");
        QCOMPARE(readFile(moved + "/" + name),
                 standing == "archive" ? data : QByteArray("other's"));
        const QStringList left =
            standing == "archive" ? QStringList{"data"} : QStringList{"beta", "data"};
        QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 left);
    }

    // Many saves with the files made ahead on a second thread, each step failing on one file
    // while the files after it are made already: that file alone is refused with the step's
    // failure and leaves nothing, the others are saved, and the folder holds nothing more.
    void manySavesMadeAheadFailEachStep_data() {
        QTest::addColumn<FaultyHost::Fault>("fault");
        QTest::addColumn<QStringList>("failing"); // the saves refused
        QTest::addColumn<QString>("failure");     // what each says; empty: not compared
        QTest::addColumn<bool>("ahead");          // the fault waits until the next file is written
        const QStringList fifth = {"e05"};
        QTest::newRow("folder not held") << FaultyHost::fail(Op::OpenFolder, qb::io::AccessDenied)
                                         << QStringList() << QString() << false;
        QTest::newRow("file made ahead")
            << FaultyHost::fail(Op::CreateTemporary, qb::io::AccessDenied).onFile("e05") << fifth
            << "File access denied" << false;
        QTest::newRow("write ahead") << FaultyHost::fail(Op::Write, qb::io::DiskFull, "e05")
                                     << fifth << "Disk full" << false;
        QTest::newRow("write ahead cut short")
            << FaultyHost::cut(Op::Write, 0).on("e05") << fifth << "Disk full" << false;
        QTest::newRow("naming, the next written")
            << FaultyHost::fail(Op::Publish, qb::io::AccessDenied).onFile("e05") << fifth
            << "File access denied" << true;
        QTest::newRow("named meanwhile by another, the next written")
            << FaultyHost::meanwhile(Op::Publish, "e05", [] {}) << fifth << "File exists" << true;
        // Handles run out only because files wait for their names: the saves go on making
        // their own, and none is refused.
        QTest::newRow("out of handles while made ahead")
            << FaultyHost::fail(Op::CreateTemporary, qb::io::TooManyOpenFiles).onFile("e05").once()
            << QStringList() << QString() << false;
        QTest::newRow("read for many")
            << FaultyHost::fail(Op::Read, FaultyHost::kDeviceError, "data").once() << QStringList()
            << QString() << false;
        QStringList all;
        for (int i = 0; i < 20; ++i)
            all << QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0'));
        QTest::newRow("every read") << FaultyHost::fail(Op::Read, FaultyHost::kDeviceError, "data")
                                    << all << "I/O error 1005" << false;
        // The folder goes while files are made ahead in it: each save from there on fails on
        // its own, and nothing lands anywhere.
        QTest::newRow("folder removed, the next written")
            << FaultyHost::meanwhile(Op::Publish, "e05", [] {}) << all.mid(5) << QString() << true;
    }
    void manySavesMadeAheadFailEachStep() {
        QFETCH(FaultyHost::Fault, fault);
        QFETCH(QStringList, failing);
        QFETCH(QString, failure);
        QFETCH(bool, ahead);
        if (ahead && !qb::systemFileHost().savesOnTwoThreads())
            QSKIP("One processor: nothing is made ahead");
        const Scratch box;
        const QByteArray data = patterned(20000);
        const QString source = box.file("data", data);
        const QString out = box.path("out");
        QVERIFY(QDir().mkpath(out));
        const QString tag = QTest::currentDataTag();
        if (tag.startsWith("out of handles") && !qb::systemFileHost().savesOnTwoThreads())
            QSKIP("One processor: nothing is made ahead");
        if (tag.startsWith("named meanwhile"))
            fault.before = [&] { writeFile(out + "/e05", "theirs"); };
        if (tag.startsWith("folder removed"))
            fault.before = [&] { QVERIFY(QDir(out).removeRecursively()); };
        // The fault at the fifth file's naming waits for the sixth file's bytes: it strikes
        // while that one is written ahead.
        std::promise<void> written;
        std::future<void> sixth = written.get_future();
        bool wroteAhead = false;
        if (ahead) {
            const std::function<void()> then = fault.before;
            fault.before = [&, then] {
                wroteAhead = sixth.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
                if (then)
                    then();
            };
        }
        std::vector<qb::EntrySpan> spans;
        for (int i = 0; i < 20; ++i)
            spans.push_back({i * 1000, 1000});
        const auto name = [](std::size_t i) {
            return QStringLiteral("e%1").arg(int(i), 2, 10, QLatin1Char('0'));
        };
        QStringList said;
        {
            FaultyHost host;
            host.add(FaultyHost::noCopyRange());
            host.add(fault);
            if (ahead)
                host.add(FaultyHost::meanwhile(Op::Write, "e06", [&] { written.set_value(); }));
            qb::CheckedFile archive;
            archive.bind(str(source));
            archive.openForReading();
            qb::FolderSaves saves(archive, str(out), spans);
            saves.writeAhead([&](std::size_t i) { return str(out + "/" + name(i)); });
            for (std::size_t i = 0; i < spans.size(); ++i)
                try {
                    saves.save(i, str(out + "/" + name(i)), qb::Overwrite::Refused);
                } catch (const qb::Failure& refused) {
                    said << name(i);
                    QVERIFY(*refused.what());
                    if (!failure.isEmpty())
                        QCOMPARE(QString::fromUtf8(refused.what()), failure);
                }
            QVERIFY(host.calls(fault.op) > 0);
        }
        QCOMPARE(wroteAhead, ahead);
        QCOMPARE(said, failing);
        if (tag.startsWith("folder removed")) {
            QVERIFY(!QFileInfo::exists(out));
            return;
        }
        QStringList left;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (said.contains(name(i)))
                continue;
            left << name(i);
            QVERIFY2(readFile(out + "/" + name(i)) == data.mid(int(i) * 1000, 1000),
                     qPrintable(name(i)));
        }
        if (tag.startsWith("named meanwhile")) {
            left << "e05";
            QCOMPARE(readFile(out + "/e05"), QByteArray("theirs"));
        }
        left.sort();
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), left);
    }

    // Saves that stop while files are made ahead, or leave some out or ask for them otherwise
    // than planned: only what was saved is there, under the names asked for, and no file made
    // ahead stays open.
    void manySavesMadeAheadStopMidway_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("stopped") << "stopped";
        QTest::newRow("an exception out of the saves") << "thrown";
        QTest::newRow("some left out, one asked another name") << "otherwise";
    }
    void manySavesMadeAheadStopMidway() {
        QFETCH(QString, how);
        if (!qb::systemFileHost().savesOnTwoThreads())
            QSKIP("One processor: nothing is made ahead");
        const Scratch box;
        const QByteArray data = patterned(20000);
        const QString source = box.file("data", data);
        const QString out = box.path("out");
        QVERIFY(QDir().mkpath(out));
        const auto name = [](std::size_t i) {
            return QStringLiteral("e%1").arg(int(i), 2, 10, QLatin1Char('0'));
        };
        const auto handles = [] {
            return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
        };
        std::vector<qb::EntrySpan> spans;
        for (int i = 0; i < 20; ++i)
            spans.push_back({i * 1000, 1000});
        QMap<QString, QByteArray> saved;
        const auto before = handles();
        {
            FaultyHost host;
            // The files up to the ninth are made before the saves stop.
            std::promise<void> written;
            std::future<void> ninth = written.get_future();
            host.add(FaultyHost::meanwhile(Op::Write, "e08", [&] { written.set_value(); }));
            qb::CheckedFile archive;
            archive.bind(str(source));
            archive.openForReading();
            try {
                qb::FolderSaves saves(archive, str(out), spans);
                saves.writeAhead([&](std::size_t i) { return str(out + "/" + name(i)); });
                for (std::size_t i = 0; i < 4; ++i) {
                    saves.save(i, str(out + "/" + name(i)), qb::Overwrite::Refused);
                    saved[name(i)] = data.mid(int(i) * 1000, 1000);
                }
                QVERIFY(ninth.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
                if (how == "thrown")
                    throw std::runtime_error("stopped");
                if (how == "otherwise") {
                    // The fifth and sixth left out; the seventh under another name.
                    saves.save(6, str(out + "/other"), qb::Overwrite::Refused);
                    saved["other"] = data.mid(6000, 1000);
                    saves.save(7, str(out + "/" + name(7)), qb::Overwrite::Refused);
                    saved[name(7)] = data.mid(7000, 1000);
                }
            } catch (const std::runtime_error&) {
            }
            QCOMPARE(handles(), before + 1); // the archive
        }
        QMap<QString, QByteArray> there;
        for (const QString& file :
             QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            there[file] = readFile(out + "/" + file);
        QCOMPARE(there.keys(), saved.keys());
        QVERIFY(there == saved);
    }
};

QTEST_GUILESS_MAIN(TestSaveSafety)
#include "test_save_safety.moc"
