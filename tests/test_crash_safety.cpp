// Each editing command, and the window's Replace, killed at each step that changes a file: before
// each write, file-to-file copy, resize, rename, link and removal, and in the middle of each
// write; each kill a power cut too, which loses ARCHIVE.undo where it is not yet durable.
// Afterwards the archive is as before the command or as after it, or restore brings back the
// one before byte for byte; and once the next command has run no temporary file is left.

#include "archive/change_lock.h"
#include "archive/checked_file.h"
#include "archive/commands.h"
#include "archive/edit.h"
#include "archive/failure.h"
#include "archive/patch.h"
#include "faulty_host.h"
#include "fixtures.h"

#include <QFile>
#include <QTest>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using namespace fixtures;
using Op = FaultyHost::Op;

namespace {

std::string str(const QString& path) {
    return path.toStdString();
}

// The calls that change a file, where a kill leaves a state of its own.
constexpr Op kChanging[] = {Op::CreateTemporary, Op::Write, Op::CopyRange, Op::Truncate,
                            Op::Publish,         Op::Link,  Op::Remove};

} // namespace

using Step = std::function<void()>;
Q_DECLARE_METATYPE(Step)

class TestCrashSafety : public QObject {
    Q_OBJECT

    Scratch m_dir;
    QString m_archive;

    // The sample archive and the inputs of the commands, alone in the folder.
    void fresh() {
        for (const QString& name : m_dir.files())
            QFile::remove(m_dir.path(name));
        writeFile(m_archive, sampleArchive());
        m_dir.file("extra", "0123456789AB");
        m_dir.file("short", "xyz");
        m_dir.file("gamma-bytes", QByteArray(kGamma.data, kGamma.size));
    }
    // Files in the folder that are neither inputs nor the archive and its backups.
    QStringList temporaries() const {
        QStringList found = m_dir.files();
        for (const char* name : {"edit.CDF", "edit.CDF.bak", "edit.CDF.bak.record", "edit.CDF.undo",
                                 "extra", "short", "gamma-bytes"})
            found.removeAll(name);
        return found;
    }

    Step replacing(const char* file, bool grow, bool backup = true) const {
        return [=] {
            qb::EditOptions options;
            options.backup = backup;
            qb::replaceOrGrow(str(m_archive), kBeta.row, str(m_dir.path(file)), grow, options);
        };
    }
    // The window's Replace of beta, through the archive's side of its handler, step by step.
    Step windowReplacing(const char* file) const {
        return [=] {
            const std::string path = str(m_archive);
            qb::CheckedFile archive;
            qb::openArchive(archive, path);
            const qb::ArchiveSeen opened = qb::seeArchive(archive);
            qb::CheckedFile replacement;
            replacement.bind(str(m_dir.path(file)));
            replacement.openForReading();
            const qb::EntrySpan entry{kBeta.offset, kBeta.size};
            qb::holdForReplace(archive, opened, kBeta.row, entry);
            qb::refuseWhileCutOff(path);
            qb::replaceEntry(archive, entry, replacement, replacement.size());
            qb::dropEarlierBackups(path);
            archive.close();
        };
    }
    Step restoring() const {
        return [=] { qb::restoreArchive(str(m_archive), {}); };
    }

private slots:
    void initTestCase() { m_archive = m_dir.path("edit.CDF"); }

    void everyStep_data() {
        QTest::addColumn<Step>("before"); // what makes the state the command starts from
        QTest::addColumn<Step>("command");
        const Step nothing = [] {};
        const QString archive = m_archive;
        const QString folder = m_dir.path();
        QTest::newRow("replace") << nothing << replacing("short", false);
        QTest::newRow("replace --no-backup") << nothing << replacing("short", false, false);
        QTest::newRow("replace --grow") << nothing << replacing("extra", true);
        QTest::newRow("the window's Replace") << nothing << windowReplacing("short");
        QTest::newRow("add") << nothing << Step([=] {
            qb::addEntry(str(archive), str(folder + "/extra"), "", {});
        });
        QTest::newRow("remove") << nothing
                                << Step([=] { qb::removeEntry(str(archive), kGamma.row, {}); });
        QTest::newRow("rename") << nothing
                                << Step([=] { qb::renameEntry(str(archive), 0, "a.txt", {}); });
        // After an in-place change, so that its undo file is there to be dropped.
        QTest::newRow("compact after replace")
            << replacing("short", false) << Step([=] { qb::compactArchive(str(archive), {}); });
        QTest::newRow("compact --no-backup after remove")
            << Step([=] { qb::removeEntry(str(archive), kGamma.row, {}); }) << Step([=] {
                   qb::EditOptions options;
                   options.backup = false;
                   qb::compactArchive(str(archive), options);
               });
        QTest::newRow("apply") << nothing << Step([=] {
            qb::CheckedFile gamma;
            gamma.bind(str(folder + "/gamma-bytes"));
            gamma.openForReading();
            qb::PatchStep remove;
            remove.kind = qb::PatchStep::Kind::Remove;
            remove.name = kGamma.name;
            remove.expectedSize = kGamma.size;
            remove.expectedHash = qb::hashRange(gamma, 0, kGamma.size);
            qb::applyPatch(str(archive), {remove}, str(folder), {});
        });
        QTest::newRow("restore from .bak")
            << Step([=] { qb::renameEntry(str(archive), 0, "a.txt", {}); }) << restoring();
        QTest::newRow("restore from .undo") << replacing("short", false) << restoring();
        QTest::newRow("restore from .undo, grown") << replacing("extra", true) << restoring();
    }
    void everyStep() {
        QFETCH(Step, before);
        QFETCH(Step, command);
        const bool restores = QString(QTest::currentDataTag()).startsWith("restore");
        const auto start = [&] {
            fresh();
            before();
        };
        start();
        const QByteArray old = readFile(m_archive);
        const std::string undo = str(m_archive + ".undo");
        std::map<Op, int> counts;
        {
            FaultyHost counting;
            counting.add(FaultyHost::noCopyRange());
            // The undo file is marked done or removed only once the archive's new bytes would
            // outlast a power cut.
            QStringList early;
            for (const Op op : {Op::Write, Op::Remove}) {
                FaultyHost::Fault watch = FaultyHost::meanwhile(op, {}, [&, op] {
                                              if (!counting.synced(str(m_archive)))
                                                  early << nameOf(op);
                                          }).onFile("edit.CDF.undo");
                watch.times = 1 << 30;
                counting.add(watch);
            }
            command();
            QVERIFY2(early.isEmpty(),
                     qPrintable("the undo file changed before the archive was synced: " +
                                early.join(' ')));
            for (const Op op : kChanging)
                counts[op] = counting.calls(op);
        }
        const QByteArray done = readFile(m_archive);
        // What restore must bring back: the archive before the change, or before the change a
        // restore takes back.
        const QByteArray original = restores ? sampleArchive() : old;
        int kills = 0;
        for (const auto& [op, count] : counts) {
            for (int k = 0; k < count && !QTest::currentTestFailed(); ++k) {
                for (const bool torn : {false, true}) {
                    if (torn && op != Op::Write)
                        continue;
                    const QString where = QStringLiteral("%1 %2%3")
                                              .arg(nameOf(op))
                                              .arg(k)
                                              .arg(torn ? ", cut short" : "");
                    start();
                    const pid_t child = forkChild();
                    if (child == 0) {
                        FaultyHost host;
                        host.add(FaultyHost::noCopyRange());
                        // The power goes: an undo file not yet durable goes with it.
                        const auto cut = [&host, &undo] {
                            if (!host.survives(undo))
                                ::unlink(undo.c_str());
                            ::_exit(0);
                        };
                        if (torn) {
                            FaultyHost::Fault fault = FaultyHost::cut(Op::Write, 1).after(k).once();
                            fault.then = cut;
                            host.add(fault);
                        } else {
                            host.add(FaultyHost::meanwhile(op, "", cut).after(k));
                        }
                        try {
                            command();
                        } catch (...) {
                        }
                        ::_exit(1);
                    }
                    int status = 0;
                    QCOMPARE(::waitpid(child, &status, 0), child);
                    QVERIFY2(WIFEXITED(status), qPrintable(where));
                    ++kills;
                    const QByteArray left = readFile(m_archive);
                    if (left != old && left != done) {
                        try {
                            qb::restoreArchive(str(m_archive), {});
                        } catch (const qb::Failure& failure) {
                            QFAIL(qPrintable(where +
                                             ": torn, and restore refuses: " + failure.what()));
                        }
                        QVERIFY2(readFile(m_archive) == original,
                                 qPrintable(where + ": restore brings back another archive"));
                    }
                    // The next command: restore where a change was cut off, then a rebuild.
                    if (qb::changeCutOff(str(m_archive))) {
                        qb::restoreArchive(str(m_archive), {});
                        QVERIFY2(readFile(m_archive) == (restores ? original : old),
                                 qPrintable(where + ": restore after the cut-off change"));
                    }
                    try {
                        qb::compactArchive(str(m_archive), {});
                    } catch (const qb::Failure& failure) {
                        QFAIL(qPrintable(where + ": the next command refuses: " + failure.what()));
                    }
                    QVERIFY2(temporaries().isEmpty(),
                             qPrintable(where + ": left " + temporaries().join(' ')));
                }
            }
        }
        QVERIFY(kills >= 3);
    }
};

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "test_crash_safety.moc"
