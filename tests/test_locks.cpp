// Two programs on one archive: the editing commands against a lock another process holds
// (refused, the archive byte for byte as it was), the reading commands beside it (never
// refused), no lock left by a killed holder; the window holding its archive against the
// commands, and its Replace refusing an archive changed behind its back; the checks just before
// a change writes; read-only archives; stale temporary files; a result line that is lost.

#include "archive/change_lock.h"
#include "archive/edit.h"
#include "archive/patch.h"
#include "window_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fixtures::FaultyHost;
using fixtures::readFile;
using fixtures::writeFile;
using Op = FaultyHost::Op;

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Another process holding a file's lock, for as long as this lives (or until killed).
class Holder {
public:
    Holder(const QString& path, const char* kind) {
        m_process.start(QStringLiteral(HOLD_LOCK), {path, QString::fromLatin1(kind)});
        // The handshake: the lock is held once the holder says so.
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(10000);
        m_held = m_process.readLine() == "held\n";
    }
    ~Holder() { release(); }
    bool held() const { return m_held; }
    void release() {
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }
    // As a crash ends it: no chance to let go of anything.
    void kill() {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    bool m_held = false;
};

const QString kInUse = QStringLiteral("quellbrand-cli: a.CDF is in use by another program; "
                                      "nothing changed.\n");

const QString kChanged =
    QStringLiteral("quellbrand-cli: a.CDF: The archive changed since it was opened.\n");

// What one shape of change behind a program's back does to the archive at path.
using Change = std::function<void(const QString& path)>;

// A rebuild by another program: a new file, a different table, takes the name; the old one
// stays as the backup.
void rebuildBehind(const QString& path) {
    const QString fresh = path + ".fresh";
    writeFile(fresh, fixtures::packed(
                         {fixtures::itemOf(fixtures::kAlpha), fixtures::itemOf(fixtures::kGamma)}));
    QFile::remove(path + ".bak");
    QVERIFY(::link(QFile::encodeName(path).constData(),
                   QFile::encodeName(path + ".bak").constData()) == 0);
    QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) ==
            0);
}

// replace --grow by another program: bytes appended, the entry's record moved onto them.
void growBehind(const QString& path) {
    QByteArray bytes = readFile(path);
    const auto at = static_cast<std::int32_t>(bytes.size());
    bytes.append("0123456789ABCDEF");
    std::uint8_t field[4];
    qb::encodeInt32(at, field);
    bytes.replace(qb::kHeaderSize + qb::kRecordSize * fixtures::kBeta.row + 12, 4,
                  reinterpret_cast<const char*>(field), 4);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite)); // in place: the same file, longer
    QVERIFY(file.write(bytes) == bytes.size());
}

// A different file with the very same bytes renamed over the archive.
void renamedInBehind(const QString& path) {
    const QString other = path + ".other";
    writeFile(other, readFile(path));
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) ==
            0);
}

// The entry's record rewritten in place, the length kept: its size now one byte less.
void recordBehind(const QString& path) {
    QByteArray bytes = readFile(path);
    std::uint8_t field[4];
    qb::encodeInt32(fixtures::kBeta.size - 1, field);
    bytes.replace(qb::kHeaderSize + qb::kRecordSize * fixtures::kBeta.row + 16, 4,
                  reinterpret_cast<const char*>(field), 4);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.write(bytes) == bytes.size());
}

// The editing commands as the library runs them, on a.CDF in folder.
using Edit = std::function<void(const std::string& archive, const std::string& folder)>;

qb::EditOptions withBackup() {
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Edit)

class TestLocks : public QObject {
    Q_OBJECT

    fixtures::Scratch m_dir;
    QString m_archive;

    Run run(const QStringList& args, const QString& outputFile = {}) const {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        if (!outputFile.isEmpty())
            process.setStandardOutputFile(outputFile);
        process.start(QStringLiteral(QUELLBRAND_CLI), args);
        Run result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.code = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Every file of the folder with its bytes.
    QMap<QString, QByteArray> folder() const {
        QMap<QString, QByteArray> files;
        for (const QString& name : m_dir.files())
            files[name] =
                QFileInfo(m_dir.path(name)).isDir() ? "(folder)" : readFile(m_dir.path(name));
        return files;
    }

    // A patch from a.CDF to a.CDF with gamma removed, as fix.json and its files.
    void makePatch() {
        const QString other =
            m_dir.file("other.CDF", fixtures::packed({fixtures::itemOf(fixtures::kAlpha),
                                                      fixtures::itemOf(fixtures::kBeta)}));
        QCOMPARE(run({"diff", "a.CDF", "other.CDF", "--patch", "fix.json"}).code, 1);
        QFile::remove(other);
    }

    // Runs the editing command of args in this process, as the file layer takes it.
    void edit(const QStringList& args) const {
        const std::string archive = m_archive.toStdString();
        const std::string folderPath = m_dir.path().toStdString();
        const QString command = args.first();
        const bool grow = args.contains("--grow");
        if (command == "replace")
            qb::replaceOrGrow(archive, 1, folderPath + "/" + args[3].toStdString(), grow,
                              withBackup());
        else if (command == "add")
            qb::addEntry(archive, folderPath + "/small", "", withBackup());
        else if (command == "remove")
            qb::removeEntry(archive, 2, withBackup());
        else if (command == "rename")
            qb::renameEntry(archive, 0, "new", withBackup());
        else if (command == "compact")
            qb::compactArchive(archive, withBackup());
        else if (command == "apply")
            qb::applyPatch(archive, {}, folderPath + "/fix.files", withBackup());
        else
            qb::restoreArchive(archive, withBackup());
    }

private slots:
    void init() {
        for (const QString& name : m_dir.files()) {
            if (QFileInfo(m_dir.path(name)).isDir())
                QDir(m_dir.path(name)).removeRecursively();
            else
                QFile::remove(m_dir.path(name));
        }
        m_archive = m_dir.file("a.CDF", fixtures::sampleArchive());
        m_dir.file("big", "0123456789ABCDEF");
        m_dir.file("small", "xy");
    }

    // Each editing command meets the lock another process holds, shared as the window holds
    // it or exclusive as a running change does: refused, and the folder exactly as it was.
    void editingRefusedWhileHeld_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("kind");
        const QList<QPair<const char*, QStringList>> commands = {
            {"replace", {"replace", "a.CDF", "beta.bin", "small"}},
            {"replace --grow", {"replace", "a.CDF", "beta.bin", "big", "--grow"}},
            {"add", {"add", "a.CDF", "small"}},
            {"remove", {"remove", "a.CDF", "gamma"}},
            {"remove #N", {"remove", "a.CDF", "#3"}},
            {"rename", {"rename", "a.CDF", "#1", "new"}},
            {"compact", {"compact", "a.CDF"}},
            {"apply", {"apply", "a.CDF", "fix.json"}},
            {"restore", {"restore", "a.CDF"}},
            {"replace --no-backup", {"replace", "a.CDF", "#2", "small", "--no-backup"}},
        };
        for (const char* kind : {"shared", "exclusive"})
            for (const auto& [name, args] : commands)
                QTest::addRow("%s, %s held", name, kind) << args << QByteArray(kind);
    }
    void editingRefusedWhileHeld() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, kind);
        makePatch();
        // Something for restore to take back.
        QCOMPARE(run({"replace", "a.CDF", "#1", "small"}).code, 0);
        const auto before = folder();
        Holder holder(m_archive, kind.constData());
        QVERIFY(holder.held());
        const Run result = run(args);
        QCOMPARE(result.err, kInUse);
        QCOMPARE(result.code, 2);
        QCOMPARE(result.out, QString());
        QCOMPARE(folder(), before);
        // Once the holder lets go, the same command goes through.
        holder.release();
        QCOMPARE(run(args).code, 0);
    }

    // Two editing commands started together, again and again: each either is done or is
    // refused as in use, and the archive then holds exactly the changes of those done, however
    // the two met. (The refusals need no timing luck to be right, only to happen.)
    void twoCommandsAtOnce_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::newRow("add, add") << QStringList{"add", "a.CDF", "small"}
                                  << QStringList{"add", "a.CDF", "big"};
        QTest::newRow("remove, add")
            << QStringList{"remove", "a.CDF", "gamma"} << QStringList{"add", "a.CDF", "big"};
        QTest::newRow("add, compact")
            << QStringList{"add", "a.CDF", "small"} << QStringList{"compact", "a.CDF"};
        QTest::newRow("rename, remove") << QStringList{"rename", "a.CDF", "alpha.txt", "new"}
                                        << QStringList{"remove", "a.CDF", "gamma"};
        QTest::newRow("replace --grow, compact")
            << QStringList{"replace", "a.CDF", "beta.bin", "big", "--grow"}
            << QStringList{"compact", "a.CDF"};
    }
    void twoCommandsAtOnce() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        // What each command leaves in the archive when it was done.
        const auto effect = [](const QStringList& args, const fixtures::Items& items) {
            const auto has = [&](const QByteArray& name, const QByteArray& data) {
                return std::find(items.begin(), items.end(), fixtures::Item{name, data}) !=
                       items.end();
            };
            const auto named = [&](const QByteArray& name) {
                return std::any_of(items.begin(), items.end(),
                                   [&](const fixtures::Item& item) { return item.name == name; });
            };
            const QString command = args.first();
            if (command == "add")
                return has(args[2].toLatin1(), args[2] == "big" ? "0123456789ABCDEF" : "xy");
            if (command == "remove")
                return !named("gamma");
            if (command == "rename")
                return named("new") && !named("alpha.txt");
            if (command == "replace")
                return has("beta.bin", "0123456789ABCDEF");
            return true; // compact changes no entry
        };
        for (int round = 0; round < 10; ++round) {
            writeFile(m_archive, fixtures::sampleArchive());
            QProcess one, two;
            for (QProcess* process : {&one, &two})
                process->setWorkingDirectory(m_dir.path());
            one.start(QStringLiteral(QUELLBRAND_CLI), first);
            two.start(QStringLiteral(QUELLBRAND_CLI), second);
            QVERIFY(one.waitForFinished(60000) && two.waitForFinished(60000));
            bool done[2];
            int k = 0;
            for (QProcess* process : {&one, &two}) {
                const QString err = QString::fromUtf8(process->readAllStandardError());
                done[k++] = process->exitCode() == 0;
                // Refused as in use, or, for an entry chosen by name, as changed meanwhile.
                if (process->exitCode() != 0)
                    QVERIFY2(err == kInUse || err == kChanged, qPrintable(err));
            }
            const fixtures::Items items = fixtures::itemsOf(m_archive);
            QVERIFY(done[0] || done[1]);
            if (done[0])
                QVERIFY2(effect(first, items), "the first change is lost");
            if (done[1])
                QVERIFY2(effect(second, items), "the second change is lost");
        }
    }

    // A dry run writes nothing and so takes no lock.
    void dryRunNotRefused() {
        Holder holder(m_archive, "exclusive");
        QVERIFY(holder.held());
        const Run result = run({"add", "a.CDF", "small", "--dry-run"});
        QCOMPARE(result.code, 0);
        QCOMPARE(result.out, QStringLiteral("would add #4 \"small\" (2 bytes)\n"));
    }

    // The reading commands take no lock: an exclusive holder stops none of them.
    void readingNeverRefused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("list") << QStringList{"list", "a.CDF"};
        QTest::newRow("extract") << QStringList{"extract", "a.CDF", "--all", "-o", "out"};
        QTest::newRow("verify") << QStringList{"verify", "a.CDF"};
        QTest::newRow("diff") << QStringList{"diff", "a.CDF", "a.CDF"};
    }
    void readingNeverRefused() {
        QFETCH(QStringList, args);
        QVERIFY(QDir(m_dir.path()).mkpath("out"));
        Holder holder(m_archive, "exclusive");
        QVERIFY(holder.held());
        const Run result = run(args);
        QCOMPARE(result.err, QString());
        QCOMPARE(result.code, 0);
    }

    // A holder killed leaves no lock behind.
    void noLockOutlivesItsHolder() {
        Holder holder(m_archive, "exclusive");
        QVERIFY(holder.held());
        QCOMPARE(run({"add", "a.CDF", "small"}).code, 2);
        holder.kill();
        const Run result = run({"add", "a.CDF", "small"});
        QCOMPARE(result.err, QString());
        QCOMPARE(result.code, 0);
        QCOMPARE(fixtures::itemsOf(m_archive).size(), std::size_t(4));
    }

    // The window holds what it opened until Replace closes it: the commands refuse it meanwhile.
    void windowHoldsItsArchive() {
        fixtures::Window window;
        window.openAt(m_archive, fixtures::kBeta.row);
        QVERIFY(window.reports().empty());
        const QByteArray before = readFile(m_archive);
        for (const QStringList& args : {QStringList{"remove", "a.CDF", "gamma"},
                                        QStringList{"replace", "a.CDF", "#2", "small"},
                                        QStringList{"replace", "a.CDF", "#2", "big", "--grow"}}) {
            const Run result = run(args);
            QCOMPARE(result.err, kInUse);
            QCOMPARE(result.code, 2);
        }
        QCOMPARE(readFile(m_archive), before);
        QCOMPARE(run({"list", "a.CDF"}).code, 0);
        // Replace writes, then closes the archive, and with it lets the lock go.
        window.clickWith(window->Button3, m_dir.path("small"));
        QVERIFY(window.reports().empty());
        QCOMPARE(readFile(m_archive), fixtures::sampleWith(fixtures::kBeta, "xy"));
        QCOMPARE(run({"remove", "a.CDF", "gamma"}).code, 0);
    }

    // A second Open lets the first archive go.
    void windowLetsGoOnAnotherOpen() {
        const QString second = m_dir.file("b.CDF", fixtures::sampleArchive());
        fixtures::Window window;
        window.open(m_archive);
        window.open(second);
        QVERIFY(window.reports().empty());
        QCOMPARE(run({"remove", "a.CDF", "gamma"}).code, 0);
        QCOMPARE(run({"remove", "b.CDF", "gamma"}).code, 2);
    }

    // Open while a change holds the archive: refused, nothing listed.
    void windowOpenWhileChanging() {
        Holder holder(m_archive, "exclusive");
        QVERIFY(holder.held());
        fixtures::Window window;
        window.open(m_archive);
        QCOMPARE(window.reportTexts(),
                 QStringList{m_archive + " is in use by another program; not opened."});
        QCOMPARE(window->ListView1->count(), 0);
        QVERIFY(!window->ArchiveFile.isOpen());
    }

    // The window's Replace while another program holds the archive too (another window): the
    // exclusive lock cannot be had; refused, nothing written, and the archive stays open, so
    // Replace works once the other has let go.
    void windowReplaceWhileShared() {
        fixtures::Window window;
        window.openAt(m_archive, fixtures::kBeta.row);
        Holder holder(m_archive, "shared");
        QVERIFY(holder.held());
        window.clickWith(window->Button3, m_dir.path("small"));
        QCOMPARE(window.reportTexts(),
                 QStringList{m_archive + " is in use by another program; nothing changed."});
        QCOMPARE(readFile(m_archive), fixtures::sampleArchive());
        QVERIFY(window->ArchiveFile.isOpen());
        holder.release();
        window.clickWith(window->Button3, m_dir.path("small"));
        QCOMPARE(window.reports().size(), std::size_t(1));
        QCOMPARE(readFile(m_archive), fixtures::sampleWith(fixtures::kBeta, "xy"));
    }

    // A Replace that fails once it holds the archive exclusively goes back to the shared lock
    // Open took: another window may open the archive again, the commands still may not.
    void windowFailedReplaceSharesAgain() {
        fixtures::Window window;
        window.openAt(m_archive, fixtures::kBeta.row);
        window.clickWith(window->Button3, m_dir.file("too-big", "0123456789"));
        QCOMPARE(window.reportTexts(),
                 QStringList{"Replacement of 10 bytes does not fit the entry of 7 bytes."});
        QVERIFY(window->ArchiveFile.isOpen());
        Holder other(m_archive, "shared");
        QVERIFY(other.held());
        QCOMPARE(run({"remove", "a.CDF", "gamma"}).err, kInUse);
    }

    // The archive changed behind the window's back by a program that takes no lock: Replace
    // refuses, writes nothing into either file, and closes the archive.
    void windowReplaceAfterChange_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("rebuilt") << Change(rebuildBehind);
        QTest::newRow("grown") << Change(growBehind);
        QTest::newRow("another file renamed in") << Change(renamedInBehind);
        QTest::newRow("record rewritten") << Change(recordBehind);
    }
    void windowReplaceAfterChange() {
        QFETCH(Change, change);
        fixtures::Window window;
        window.openAt(m_archive, fixtures::kBeta.row);
        change(m_archive);
        const auto before = folder();
        window.clickWith(window->Button3, m_dir.path("small"));
        QCOMPARE(window.reportTexts(), QStringList{"The archive changed since it was opened."});
        QCOMPARE(folder(), before);
        QVERIFY(!window->ArchiveFile.isOpen());
    }

    // Just before a change writes, the archive must still be the file it read, as long, with
    // the same header and table: another program's change meanwhile (one that takes no lock)
    // is refused and nothing is written.
    void changedBeforeWriting_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("at"); // the file whose opening or syncing is "meanwhile"
        QTest::addColumn<Change>("change");
        const Edit add = [](const std::string& archive, const std::string& folder) {
            qb::addEntry(archive, folder + "/small", "", withBackup());
        };
        const Edit compact = [](const std::string& archive, const std::string&) {
            qb::compactArchive(archive, withBackup());
        };
        const Edit replace = [](const std::string& archive, const std::string& folder) {
            qb::replaceOrGrow(archive, 1, folder + "/small", false, withBackup());
        };
        const Edit grow = [](const std::string& archive, const std::string& folder) {
            qb::replaceOrGrow(archive, 1, folder + "/big", true, withBackup());
        };
        const QList<QPair<const char*, Change>> changes = {{"rebuilt", rebuildBehind},
                                                           {"grown", growBehind},
                                                           {"renamed in", renamedInBehind},
                                                           {"record rewritten", recordBehind}};
        for (const auto& [name, change] : changes) {
            // A rebuild checks once its new file is written and synced.
            QTest::addRow("add, %s", name) << add << QString() << change;
            QTest::addRow("compact, %s", name) << compact << QString() << change;
            // In place: checked after the replacement is opened, before the undo file.
            QTest::addRow("replace, %s", name) << replace << "small" << change;
            QTest::addRow("replace --grow, %s", name) << grow << "big" << change;
        }
    }
    void changedBeforeWriting() {
        QFETCH(Edit, edit);
        QFETCH(QString, at);
        QFETCH(Change, change);
        FaultyHost host;
        // A rebuild's first sync is its new file's, once written.
        const Op op = at.isEmpty() ? Op::Sync : Op::Open;
        host.add(FaultyHost::meanwhile(op, at.toStdString(), [&] { change(m_archive); }));
        try {
            edit(m_archive.toStdString(), m_dir.path().toStdString());
            QFAIL("the change went through");
        } catch (const qb::ArchiveChanged&) {
        }
        QVERIFY(host.calls(op) > 0);
        // What the other program left, and nothing of the refused change.
        const auto now = folder();
        QVERIFY(!now.contains("a.CDF.undo"));
        QCOMPARE(m_dir.files().filter(".quellbrand"), QStringList());
        if (!now.contains("a.CDF.bak"))
            return;
        // Only the other program's rebuild keeps a .bak: the original.
        QCOMPARE(now["a.CDF.bak"], fixtures::sampleArchive());
    }

    // An entry chosen by name before the lock: a change published meanwhile makes it refuse
    // rather than act on whatever entry now has that number.
    void chosenByNameThenChanged() {
        qb::CheckedFile chosen;
        chosen.bind(m_archive.toStdString());
        chosen.openForReading();
        qb::EditOptions options;
        options.chosenIn = qb::seeTable(chosen, qb::readWholeTable(chosen));
        chosen.close();
        // Another program removes alpha: gamma is #2 now.
        QCOMPARE(run({"remove", "a.CDF", "alpha.txt"}).code, 0);
        const QByteArray before = readFile(m_archive);
        QVERIFY_THROWS_EXCEPTION(qb::ArchiveChanged,
                                 qb::removeEntry(m_archive.toStdString(), 1, options));
        QCOMPARE(readFile(m_archive), before);
    }

    // Every editing command refuses an archive the user may not write, before anything is
    // written: here through the file layer, which stops root as well.
    void readOnlyRefused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("replace") << QStringList{"replace", "a.CDF", "#2", "small"};
        QTest::newRow("replace --grow") << QStringList{"replace", "a.CDF", "#2", "big", "--grow"};
        QTest::newRow("add") << QStringList{"add", "a.CDF", "small"};
        QTest::newRow("remove") << QStringList{"remove", "a.CDF", "#3"};
        QTest::newRow("rename") << QStringList{"rename", "a.CDF", "#1", "new"};
        QTest::newRow("compact") << QStringList{"compact", "a.CDF"};
        QTest::newRow("apply") << QStringList{"apply", "a.CDF", "fix.json"};
        QTest::newRow("restore") << QStringList{"restore", "a.CDF"};
    }
    void readOnlyRefused() {
        QFETCH(QStringList, args);
        makePatch();
        QCOMPARE(run({"replace", "a.CDF", "#1", "small"}).code, 0);
        const auto before = folder();
        {
            FaultyHost host;
            host.add(FaultyHost::readOnly("a.CDF"));
            QB_VERIFY_IO_FAILURE(qb::io::AccessDenied, edit(args));
        }
        QCOMPARE(folder(), before);
        // And a real read-only file, for a user the permission bits stop.
        if (fixtures::runningAsRoot())
            QSKIP("root is not stopped by permission bits; the file layer's case above stands in");
        QVERIFY(QFile::setPermissions(m_archive, QFile::ReadOwner | QFile::ReadGroup));
        const Run result = run(args);
        QCOMPARE(result.err, QStringLiteral("quellbrand-cli: a.CDF: File access denied.\n"));
        QCOMPARE(result.code, 2);
        QVERIFY(QFile::setPermissions(m_archive, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(folder(), before);
    }

    // A rebuild, or a restore from the .bak, whose rename over the archive the system would
    // refuse (a sticky folder, neither it nor the archive the user's) refuses before anything
    // is written: here through the file layer, which root's rename would get past.
    void renameRefusedNothingWritten_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("add") << QStringList{"add", "a.CDF", "small"};
        QTest::newRow("remove") << QStringList{"remove", "a.CDF", "#3"};
        QTest::newRow("rename") << QStringList{"rename", "a.CDF", "#1", "new"};
        QTest::newRow("compact") << QStringList{"compact", "a.CDF"};
        QTest::newRow("restore") << QStringList{"restore", "a.CDF"};
    }
    void renameRefusedNothingWritten() {
        QFETCH(QStringList, args);
        makePatch();
        QCOMPARE(run({"rename", "a.CDF", "#2", "b"}).code, 0); // a .bak for restore
        const auto before = folder();
        {
            FaultyHost host;
            host.add(FaultyHost::seenAs("a.CDF", [](qb::SaveTarget& target) {
                target.renameRefused = target.kind == qb::SaveTarget::Kind::Regular;
            }));
            QB_VERIFY_IO_FAILURE(qb::io::AccessDenied, edit(args));
        }
        QCOMPARE(folder(), before);
    }

    // For real: another user in a sticky folder open to all, with root's archive open to all
    // for writing, is refused before a .bak is made, and root's next change goes ahead.
    void stickyFolderLeavesNothing() {
        if (!fixtures::runningAsRoot())
            QSKIP("needs root, to make the folder and archive another user's and act as nobody");
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
        const QString sticky = base.filePath("shared");
        QVERIFY(QDir().mkdir(sticky));
        QVERIFY(::chmod(QFile::encodeName(sticky).constData(), 01777) == 0);
        const QString archive = sticky + "/rw.CDF";
        writeFile(archive, fixtures::sampleArchive());
        QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0666) == 0);
        const QString small = sticky + "/small";
        writeFile(small, "xy");
        QVERIFY(::chmod(QFile::encodeName(small).constData(), 0644) == 0);
        const pid_t child = fixtures::forkChild();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            // Whatever happens, the child ends here, never in the test runner.
            try {
                qb::addEntry(archive.toStdString(), small.toStdString(), "", withBackup());
                ::_exit(1);
            } catch (const qb::IoError& failure) {
                ::_exit(failure.code() == qb::io::AccessDenied ? 0 : 2);
            } catch (...) {
                ::_exit(4);
            }
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(QDir(sticky).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({"rw.CDF", "small"}));
        QCOMPARE(readFile(archive), fixtures::sampleArchive());
        qb::addEntry(archive.toStdString(), small.toStdString(), "", withBackup());
        QVERIFY(QFile::exists(archive + ".bak"));
    }

    // The temporary file of a rebuild killed before its rename goes at the next change of that
    // archive; one a live program is writing (holding its lock) stays, as do files not ours.
    void staleTemporariesRemoved() {
        const QByteArray stale = fixtures::sampleArchive();
        m_dir.file(".quellbrand-Ab12cD34", stale);
        const QString live = m_dir.file(".quellbrand-live0001", "being written");
        m_dir.file(".quellbrand-x.txt", "not ours");
        m_dir.file(".quellbrandish", "not ours");
        // Of our prefix but not of the lengths our hosts draw: the user's own.
        for (const char* name : {".quellbrand-notes", ".quellbrand-2026", ".quellbrand-mybackup1"})
            m_dir.file(name, stale);
        Holder writer(live, "exclusive");
        QVERIFY(writer.held());
        // A dry run changes nothing, a refused change neither: they leave it.
        QCOMPARE(run({"add", "a.CDF", "small", "--dry-run"}).code, 0);
        {
            Holder other(m_archive, "shared");
            QVERIFY(other.held());
            QCOMPARE(run({"add", "a.CDF", "small"}).code, 2);
        }
        QVERIFY(m_dir.files().contains(".quellbrand-Ab12cD34"));
        QCOMPARE(run({"add", "a.CDF", "small"}).code, 0);
        QCOMPARE(m_dir.files().filter(".quellbrand"),
                 (QStringList{".quellbrand-2026", ".quellbrand-live0001", ".quellbrand-mybackup1",
                              ".quellbrand-notes", ".quellbrand-x.txt", ".quellbrandish"}));
    }

    // The change is done but its result line cannot be written: said so, with its own code, so
    // that a script does not run it again. A dry run changed nothing: an ordinary failure.
    void resultLineLost() {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full here");
        const Run result = run({"add", "a.CDF", "small"}, QStringLiteral("/dev/full"));
        QCOMPARE(result.err, QStringLiteral("quellbrand-cli: a.CDF: The change is done, but its "
                                            "result line was lost: Disk full.\n"));
        QCOMPARE(result.code, 3);
        QCOMPARE(fixtures::itemsOf(m_archive).size(), std::size_t(4));
        const Run planned = run({"add", "a.CDF", "small", "-n"}, QStringLiteral("/dev/full"));
        QCOMPARE(planned.err, QStringLiteral("quellbrand-cli: a.CDF: Disk full.\n"));
        QCOMPARE(planned.code, 2);
    }

    // The same when standard output is a pipe nobody reads any more (a script's `| head`): the
    // program is not ended by the signal before it can say so.
    void resultLineLostOnABrokenPipe() {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        ::close(ends[0]); // no reader anywhere, before the command even starts
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        const int writeEnd = ends[1];
        process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        process.start(QStringLiteral(QUELLBRAND_CLI), {"add", "a.CDF", "small"});
        ::close(ends[1]);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 3);
        QVERIFY(QString::fromUtf8(process.readAllStandardError())
                    .startsWith("quellbrand-cli: a.CDF: The change is done, but its result line "
                                "was lost: "));
        QCOMPARE(fixtures::itemsOf(m_archive).size(), std::size_t(4));
    }

    // replace --grow on a table cut short: the appended bytes would read as missing records.
    void growRefusesCutTable() {
        QByteArray bytes = fixtures::sampleArchive();
        std::uint8_t count[4];
        qb::encodeInt32(5, count);
        bytes.replace(12, 4, reinterpret_cast<const char*>(count), 4);
        writeFile(m_archive, bytes);
        const Run result = run({"replace", "a.CDF", "#2", "big", "--grow"});
        QCOMPARE(result.err, QStringLiteral("quellbrand-cli: a.CDF: Nothing written: the table is "
                                            "cut short (5 entries announced, 3 complete)\n"));
        QCOMPARE(result.code, 2);
        QCOMPARE(readFile(m_archive), bytes);
        QCOMPARE(m_dir.files(), (QStringList{"a.CDF", "big", "small"}));
    }
};

QTEST_MAIN(TestLocks)
#include "test_locks.moc"
