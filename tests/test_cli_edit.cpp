// quellbrand-cli's editing commands through the real executable: what each leaves in the archive
// and beside it, what it says, its refusals before any write, restore, and a patch recorded on
// one archive and applied to another.

#include "archive/cdf_build.h"
#include "archive/cdf_format.h"
#include "archive/checked_file.h"
#include "archive/edit.h"
#include "fixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <random>

#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using fixtures::itemOf;
using fixtures::itemsOf;
using fixtures::packed;
using fixtures::readFile;
using fixtures::toBytes;

namespace {

using fixtures::Items;
using fixtures::kBeta;
// The entries the commands start from, in table order. The executable numbers entries from 1, so
// kStart[0] is "#1" and kStart[2], gamma, is "#3"; the expected results below are built by
// changing, dropping or appending to this list.
const Items kStart = {itemOf(fixtures::kAlpha), itemOf(kBeta), itemOf(fixtures::kGamma)};

// What one run of the executable left behind. The code stays -1 when the process crashed or did
// not end in time, so it can equal none of the exit codes the tests compare with: 0 for done, 1
// for findings or differences, 2 for a refusal.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for its namesake.
// The tests share the folder m_dir and nothing else: they put files there, run the executable in
// it through run(), then read back the files, the exit code and the two output streams. QtTest
// calls init() before each test and each row, so a test may change a.CDF freely.
class TestCliEdit : public QObject {
    Q_OBJECT

    fixtures::Scratch m_dir;

    // With merged, standard error goes where standard output does, in the order written.
    Run run(const QStringList& args, const QByteArray& input = {}, bool merged = false) const {
        QProcess process;
        // Arguments name files relative to this folder, so the messages hold plain names such as
        // "a.CDF" and can be compared whole, without the scratch folder's path.
        process.setWorkingDirectory(m_dir.path());
        // Once merged, standard error has nothing of its own to read: result.err is empty and
        // result.out holds both streams.
        if (merged)
            process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(QUELLBRAND_CLI), args);
        process.write(input);
        // Closes the child's standard input once the pending bytes are written. A command reading
        // "-" needs this end of file to know its input is complete, and would otherwise wait until
        // the timeout.
        process.closeWriteChannel();
        Run result;
        // A crash counts as finished, so the exit status has to be asked for as well. Both cases
        // return with the code still at -1.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.code = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private slots:
    void init() {
        // Clears what the test or row before left, such as backups, patches and links, since many
        // tests compare the folder's whole file list. QFile::remove does not delete folders, so
        // those outlast this loop.
        for (const QString& name : m_dir.files())
            QFile::remove(m_dir.path(name));
        m_dir.file("a.CDF", fixtures::sampleArchive());
        // The two sizes are chosen around beta.bin's 7 bytes: the 16 bytes of big do not fit over
        // its data and need --grow, while the 2 bytes of small do.
        m_dir.file("big", "0123456789ABCDEF");
        m_dir.file("small", "xy");
    }

    // "-" as the file to write in: standard input's bytes.
    void fromStandardInput() {
        // The entry keeps its size when shorter data is written over it: the 2 bytes replace the
        // first two of beta.bin's 7 and the other 5 stay.
        const Run replaced = run({"replace", "a.CDF", "#2", "-"}, "xy");
        QCOMPARE(replaced.code, 0);
        QCOMPARE(replaced.out, QString("replaced #2 \"beta.bin\" with 2 bytes written over its "
                                       "data; restore takes it back from a.CDF.undo\n"));
        // Standard input has no file name to take over, so the entry's name comes from --name.
        const Run added = run({"add", "a.CDF", "-", "--name", "in.txt"}, "piped");
        QCOMPARE(added.code, 0);
        // Checked once for both commands: the replacement kept its place as #2 and the added entry
        // went to the end as #4.
        QCOMPARE(fixtures::itemsOf(m_dir.path("a.CDF")),
                 (Items{kStart[0],
                        {kBeta.name, kBeta.bytes().replace(0, 2, "xy")},
                        kStart[2],
                        {"in.txt", "piped"}}));
    }

    // --format json: the one result as one JSON object, the same lines the text shows.
    void jsonResult_data() {
        // A command run first where the tested one needs something on disk, as restore needs a
        // backup and apply a patch. Empty when init()'s files are enough.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("replace") << QStringList{} << QStringList{"replace", "a.CDF", "#2", "small"};
        QTest::newRow("add") << QStringList{} << QStringList{"add", "a.CDF", "big"};
        QTest::newRow("remove") << QStringList{} << QStringList{"remove", "a.CDF", "gamma"};
        QTest::newRow("rename") << QStringList{} << QStringList{"rename", "a.CDF", "#1", "x"};
        QTest::newRow("compact") << QStringList{} << QStringList{"compact", "a.CDF"};
        QTest::newRow("pack") << QStringList{} << QStringList{"pack", ".", "-o", "p.CDF"};
        // compact leaves a backup even when there is nothing to squeeze out, which gives restore
        // something to bring back.
        QTest::newRow("restore") << QStringList{"compact", "a.CDF"}
                                 << QStringList{"restore", "a.CDF"};
        QTest::newRow("apply") << QStringList{"diff", "a.CDF", "a.CDF", "--patch", "p.json"}
                               << QStringList{"apply", "a.CDF", "p.json"};
    }
    void jsonResult() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, args);
        if (!before.isEmpty())
            QVERIFY(run(before).code <= 1);
        // The two dry runs come first because they leave the state as it is, so both plan the same
        // work. The real run must be last: pack, for one, refuses once p.CDF exists.
        const Run text = run(args + QStringList{"--dry-run"});
        QCOMPARE(text.code, 0);
        const Run planned = run(args + QStringList{"--dry-run", "--format", "json"});
        QCOMPARE(planned.code, 0);
        // One newline means the whole object stands on one line, so a script can read the output
        // line by line.
        QCOMPARE(planned.out.count('\n'), 1);
        const QJsonObject plan = QJsonDocument::fromJson(planned.out.toUtf8()).object();
        // pack is the row whose first argument is the folder "."; its archive is the file given to
        // -o, and that is what the result has to name.
        QCOMPARE(plan["archive"].toString(), args[1] == "." ? QString("p.CDF") : args[1]);
        // The fallback is the opposite of the expected value, here and for the real run below, so
        // a missing key fails the test instead of passing as the default.
        QCOMPARE(plan["dryRun"].toBool(false), true);
        QStringList lines;
        for (const QJsonValue& line : plan["planned"].toArray())
            lines << line.toString();
        // The planned lines, joined again, must be exactly what the text form printed, in the same
        // order.
        QCOMPARE(lines.join('\n') + '\n', text.out);
        const Run done = run(args + QStringList{"--format", "json"});
        QCOMPARE(done.code, 0);
        const QJsonObject result = QJsonDocument::fromJson(done.out.toUtf8()).object();
        QCOMPARE(result["dryRun"].toBool(true), false);
        // Only the number of lines is compared, as the wording changes between the two: "would
        // remove" in a plan, "removed" once done.
        QCOMPARE(result["done"].toArray().size(), plan["planned"].toArray().size());
        QDir(m_dir.path("p.json.files")).removeRecursively();
    }

    // Every long command shows the progress line on a terminal: standard error is a
    // pseudo-terminal, and the line is asked for at once rather than after half a second.
    void progressLine_data() {
        QTest::addColumn<QStringList>("before"); // run first, on no terminal
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("line");
        QTest::newRow("replace") << QStringList{} << QStringList{"replace", "a.CDF", "#2", "small"}
                                 << "replacing";
        QTest::newRow("replace --grow")
            << QStringList{} << QStringList{"replace", "a.CDF", "#2", "big", "--grow"}
            << "replacing";
        QTest::newRow("add") << QStringList{} << QStringList{"add", "a.CDF", "big"} << "adding";
        QTest::newRow("compact") << QStringList{} << QStringList{"compact", "a.CDF"}
                                 << "compacting";
        // "mkdir" is no command of the executable but a mark for the test body, which makes the
        // folder d with one file in it for pack.
        QTest::newRow("pack") << QStringList{"mkdir"} << QStringList{"pack", "d", "-o", "p.CDF"}
                              << "packing";
        // An "add" here also makes the test body copy a.CDF to b.CDF beforehand and record p.json
        // afterwards, so that apply has a patch to work on.
        QTest::newRow("apply") << QStringList{"add", "b.CDF", "big"}
                               << QStringList{"apply", "a.CDF", "p.json"} << "applying";
        QTest::newRow("restore") << QStringList{"replace", "a.CDF", "#2", "small"}
                                 << QStringList{"restore", "a.CDF"} << "restoring";
    }
    void progressLine() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, args);
        QFETCH(QString, line);
        if (before == QStringList{"mkdir"}) {
            QVERIFY(QDir(m_dir.path()).mkdir("d"));
            m_dir.file("d/x", "xyz");
        } else if (!before.isEmpty()) {
            if (before.front() == "add") {
                // b.CDF becomes a.CDF with one more entry, so the patch between them holds an add
                // and apply has data to write.
                QVERIFY(QFile::copy(m_dir.path("a.CDF"), m_dir.path("b.CDF")));
                QCOMPARE(run(before).code, 0);
                // Exit code 1 is the success wanted here: diff found the archives different and
                // recorded the patch.
                QCOMPARE(run({"diff", "a.CDF", "b.CDF", "--patch", "p.json"}).code, 1);
            } else {
                QCOMPARE(run(before).code, 0);
            }
        }
        int master = -1, slave = -1;
        // The child writes to the slave end as its terminal, and the test reads what was shown
        // from the master end.
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        // QProcess takes a path, not a descriptor, for this stream, so the child gets the slave
        // end by its device name. Standard output stays a pipe; only standard error is a terminal.
        process.setStandardErrorFile(QString::fromLocal8Bit(::ptsname(master)));
        // setProcessEnvironment replaces the whole environment, so the new variable is added to a
        // copy of the current one to keep the rest for the child.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUELLBRAND_PROGRESS_AT_ONCE", "1");
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUELLBRAND_CLI), args);
        QVERIFY(process.waitForFinished(60000));
        ::close(slave);
        QByteArray shown;
        char piece[4096];
        // The slave end has to be closed by the child and by this test before the loop starts.
        // Then read() fails once the buffered output is drained and the loop ends; with a slave
        // still open it would block waiting for more.
        for (ssize_t n; (n = ::read(master, piece, sizeof piece)) > 0;)
            shown.append(piece, int(n));
        ::close(master);
        QCOMPARE(process.exitCode(), 0);
        // The leading carriage return shows that the line is drawn over itself from the left
        // margin, and the space after the word that it is followed by more, not cut there.
        QVERIFY2(shown.contains(QByteArray("\rquellbrand-cli: ") + line.toUtf8() + " "),
                 shown.constData());
        QVERIFY2(shown.endsWith("\r\033[K"), shown.constData()); // cleared before it ends
        for (const char* folder : {"d", "p.json.files"})
            QDir(m_dir.path(folder)).removeRecursively();
    }

    // Each command: its exit code, its one line, the archive after it and the backup beside it;
    // restore then brings back the original byte for byte. Refusals write nothing at all.
    void commands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        // A part of the line, not the whole: looked for in standard output when the command
        // succeeds and in standard error when it is refused.
        QTest::addColumn<QString>("said");
        QTest::addColumn<Items>("after"); // empty: the archive as it was
        // The ending the backup adds to "a.CDF.": "undo" where data is replaced in place or
        // appended, "bak" where the archive is rebuilt. Empty when no backup may appear, in which
        // case restore is not tried.
        QTest::addColumn<QString>("backup");
        const Items grown = {kStart[0], {"beta.bin", "0123456789ABCDEF"}, kStart[2]};
        // The sample archive is 95 bytes long, so offset 95 is its end: the 16 bytes go behind
        // everything else and the entry points there, while the order of the entries stays.
        QTest::newRow("replace --grow")
            << QStringList{"replace", "a.CDF", "beta.bin", "big", "--grow"} << 0
            << "replaced #2 \"beta.bin\" with 16 bytes appended at offset 95" << grown << "undo";
        QTest::newRow("replace by #N")
            << QStringList{"replace", "a.CDF", "#2", "small"} << 0
            << "replaced #2 \"beta.bin\" with 2 bytes written over its data"
            << Items{kStart[0], {kBeta.name, kBeta.bytes().replace(0, 2, "xy")}, kStart[2]}
            << "undo";
        // Without --grow the 16 bytes would run over beta.bin's 7 and into the data behind it, so
        // the command refuses and leaves no backup.
        QTest::newRow("replace larger without --grow")
            << QStringList{"replace", "a.CDF", "beta.bin", "big"} << 2
            << "Replacement of 16 bytes does not fit the entry of 7 bytes." << Items{} << "";
        QTest::newRow("add")
            << QStringList{"add", "a.CDF", "big", "--name", "new.dat"} << 0
            << "added #4 \"new.dat\" (16 bytes)"
            << Items{kStart[0], kStart[1], kStart[2], {"new.dat", "0123456789ABCDEF"}} << "bak";
        // "thirteen.byte" is one byte over the limit: 8 letters, the dot and 4 more make 13, and a
        // name field holds 12.
        QTest::newRow("add, name too long")
            << QStringList{"add", "a.CDF", "big", "--name", "thirteen.byte"} << 2
            << "is 13 bytes in Windows-1252; at most 12 fit." << Items{} << "";
        // A file that cannot be read is named, not the archive.
        QTest::newRow("add, file missing")
            << QStringList{"add", "a.CDF", "nothing"} << 2
            << "quellbrand-cli: nothing: File not found." << Items{} << "";
        QTest::newRow("apply, patch missing")
            << QStringList{"apply", "a.CDF", "nothing.json"} << 2
            << "quellbrand-cli: nothing.json: File not found." << Items{} << "";
        QTest::newRow("pack, order missing")
            << QStringList{"pack", ".", "-o", "p.CDF", "--order", "nothing"} << 2
            << "quellbrand-cli: nothing: File not found." << Items{} << "";
        QTest::newRow("remove") << QStringList{"remove", "a.CDF", "alpha.txt"} << 0
                                << "removed #1 \"alpha.txt\"" << Items{kStart[1], kStart[2]}
                                << "bak";
        QTest::newRow("remove, no such entry") << QStringList{"remove", "a.CDF", "delta"} << 2
                                               << "No entry \"delta\"" << Items{} << "";
        QTest::newRow("rename") << QStringList{"rename", "a.CDF", "#3", "g.txt"} << 0
                                << "renamed #3 \"gamma\" to \"g.txt\""
                                << Items{kStart[0], kStart[1], {"g.txt", "GMA"}} << "bak";
        // Names are shown as list shows them: a control character, which a terminal would act
        // on, as '?'.
        QTest::newRow("control in a name")
            << QStringList{"rename", "a.CDF", "#1", "\x1b[2J", "--dry-run"} << 0
            << "would rename #1 \"alpha.txt\" to \"?[2J\"" << Items{} << "";
        // The refused name counts its control characters: escape, "]0;", the 9 characters of "long
        // name" and the bell make 14 bytes. The message must not pass them on to the terminal
        // either.
        QTest::newRow("control in a refused name")
            << QStringList{"rename", "a.CDF", "#1", "\x1b]0;long name\x07"} << 2
            << "The name \"?]0;long name?\" is 14 bytes" << Items{} << "";
        // The sample has no gaps, so the size stays at 95 bytes. The archive is still written
        // anew, which is why a backup is expected.
        QTest::newRow("compact") << QStringList{"compact", "a.CDF"} << 0
                                 << "compacted 95 bytes to 95 bytes, 3 entries" << kStart << "bak";
        QTest::newRow("dry run") << QStringList{"remove", "a.CDF", "#1", "--dry-run"} << 0
                                 << "would remove #1 \"alpha.txt\"" << Items{} << "";
        // With nothing saved there is nothing to restore, so the empty backup field ends this row
        // after the file list is checked.
        QTest::newRow("no backup")
            << QStringList{"remove", "a.CDF", "#1", "--no-backup"} << 0
            << "removed #1 \"alpha.txt\"" << Items{kStart[1], kStart[2]} << "";
    }
    void commands() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, said);
        QFETCH(Items, after);
        QFETCH(QString, backup);
        // Taken before the run, for two comparisons: a refusal or dry run must leave these very
        // bytes, and restore must bring them back.
        const QByteArray original = readFile(m_dir.path("a.CDF"));
        const QStringList before = m_dir.files();
        const Run result = run(args);
        QCOMPARE(result.code, code);
        // Both streams are shown on failure, since the text may have gone to the other one.
        QVERIFY2((code == 0 ? result.out : result.err).contains(said),
                 qPrintable(result.out + result.err));
        if (code == 0)
            QCOMPARE(result.out.count('\n'), 1);
        // An untouched archive is compared byte by byte. A changed one is compared by its entries'
        // names and data, as its layout may differ.
        if (after.empty())
            QCOMPARE(readFile(m_dir.path("a.CDF")), original);
        else
            QCOMPARE(itemsOf(m_dir.path("a.CDF")), after);
        // The whole folder is compared, not just the backup's presence, so a temporary file left
        // behind or an archive written by a refused pack fails the row too.
        QStringList expected = before;
        if (!backup.isEmpty())
            expected << "a.CDF." + backup;
        // A rebuild leaves two files: the backup and a record beside it.
        if (backup == "bak")
            expected << "a.CDF.bak.record";
        // The lists are compared in order, so the names appended at the end have to be sorted into
        // place.
        expected.sort();
        QCOMPARE(m_dir.files(), expected);
        if (backup.isEmpty())
            return;
        const Run restored = run({"restore", "a.CDF"});
        QCOMPARE(restored.code, 0);
        QVERIFY2(restored.out.startsWith("restored a.CDF from a.CDF." + backup),
                 qPrintable(restored.out));
        QCOMPARE(readFile(m_dir.path("a.CDF")), original);
        // restore uses up the backup and its record: the folder holds just the files it held
        // before the command.
        QCOMPARE(m_dir.files(), before);
    }

    // A table cut short guards only the records that lie in the file, as the window's Replace
    // does: the rows listed stay replaceable, one over a listed record is refused.
    void replaceOverCutTable_data() {
        // The count written in the header. The table below holds 3 records, so both values claim
        // more than the file has; 2147483647 is the largest 32-bit signed number, and a table size
        // worked out from it in 32 bits would overflow.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("refusal"); // empty: replaced
        const QString over = "The entry overlaps the archive's header or entry table.";
        QTest::newRow("cut table, behind the records") << 10 << "#1" << QString();
        QTest::newRow("cut table, the file's last bytes") << 10 << "#2" << QString();
        QTest::newRow("huge count, behind the records") << 2147483647 << "#1" << QString();
        QTest::newRow("huge count, the file's last bytes") << 2147483647 << "#2" << QString();
        QTest::newRow("cut table, over a listed record") << 10 << "#3" << over;
        QTest::newRow("huge count, over a listed record") << 2147483647 << "#3" << over;
    }
    void replaceOverCutTable() {
        QFETCH(int, count);
        QFETCH(QString, entry);
        QFETCH(QString, refusal);
        std::vector<std::uint8_t> table;
        // Three records with their data placed by hand: "a" covers bytes 80 to 84, "b" covers 85
        // to 90, the last of the file, and "over" covers 50 to 53, inside the table itself.
        qb::appendRecord(table, "a", 80, 5);
        qb::appendRecord(table, "b", 85, 6);
        qb::appendRecord(table, "over", 50, 4);
        const QByteArray before = fixtures::rawArchive(count, table) + "AAAAABBBBBB";
        // Pins the layout the offsets rely on: 91 bytes less the 11 of data leaves 80 for header
        // and records. Those 11 bytes are also too few for a fourth record, whose name alone takes
        // 12, so just three can be listed.
        QCOMPARE(before.size(), 91);
        m_dir.file("a.CDF", before);
        m_dir.file("xyz", "xyz");
        const Run result = run({"replace", "a.CDF", entry, "xyz", "--no-backup"});
        if (refusal.isEmpty()) {
            // Compared before the exit code so that a failure shows the message, which says more
            // than a number.
            QCOMPARE(result.err, QString());
            QCOMPARE(result.code, 0);
            // The data offsets from the records above. Writing 3 bytes turns "AAAAA" into "xyzAA"
            // or "BBBBBB" into "xyzBBB", and no other byte of the file may change.
            const int offset = entry == "#1" ? 80 : 85;
            QCOMPARE(readFile(m_dir.path("a.CDF")), QByteArray(before).replace(offset, 3, "xyz"));
        } else {
            QCOMPARE(result.err, "quellbrand-cli: a.CDF: " + refusal + "\n");
            QCOMPARE(result.code, 2);
            QCOMPARE(readFile(m_dir.path("a.CDF")), before);
        }
    }

    // A name that verify would report is warned about at once, in verify's words; the command
    // still does what it was asked.
    void namesVerifyReports_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("warning"); // empty: none
        // The duplicate is the later of the two in table order: the new entry is #4, and #3 held
        // the name before it.
        QTest::newRow("add, a name already taken")
            << QStringList{"add", "a.CDF", "small", "--name", "gamma"}
            << "#4 \"gamma\": duplicate name, first held by entry #3";
        QTest::newRow("add, a folder in the name, dry run")
            << QStringList{"add", "a.CDF", "small", "--name", "a/b", "--dry-run"}
            << "#4 \"a/b\": the name cannot be a file name as it stands";
        QTest::newRow("rename to a control character")
            << QStringList{"rename", "a.CDF", "#1", "x\x01"}
            << "#1 \"x?\": the name cannot be a file name as it stands";
        // The warning names an entry the command did not touch. Once #1 is called gamma it is the
        // first holder, which makes the old #3 the duplicate.
        QTest::newRow("rename to a later entry's name")
            << QStringList{"rename", "a.CDF", "#1", "gamma"}
            << "#3 \"gamma\": duplicate name, first held by entry #1";
        QTest::newRow("rename to a fit name")
            << QStringList{"rename", "a.CDF", "#1", "fine"} << QString();
    }
    void namesVerifyReports() {
        QFETCH(QStringList, args);
        QFETCH(QString, warning);
        const Run result = run(args);
        QCOMPARE(result.code, 0);
        QCOMPARE(result.out.count('\n'), 1);
        // The full text is compared, so a second warning, or one for a fit name, fails as well.
        QCOMPARE(result.err,
                 warning.isEmpty() ? QString() : "quellbrand-cli: a.CDF: " + warning + ".\n");
        // A dry run left the name out of the archive, so verify would have nothing to report about
        // it.
        if (args.contains("--dry-run") || warning.isEmpty())
            return;
        // Ties the two commands together: verify must print the same sentence, ending its line
        // where the warning has a full stop.
        const Run verified = run({"verify", "a.CDF"});
        QVERIFY2(verified.out.contains(warning + "\n"), qPrintable(verified.out));
    }

    // A refused patch step names its entry, a hostile name cut short.
    void refusedStepCutShort() {
        const QString name(100000, 'n');
        // A patch written by hand with a single remove step. No entry has this name, so the step
        // fails on the lookup and the size and hash it expects are not what decides.
        m_dir.file("p.json",
                   "{\"quellbrand-patch\":1,\"steps\":[{\"action\":\"remove\",\"name\":\"" +
                       name.toUtf8() +
                       "\",\"occurrence\":1,\"expect\":{\"size\":1,\"xxh3\":"
                       "\"0000000000000000\"}}]}");
        const Run result = run({"apply", "a.CDF", "p.json"});
        QCOMPARE(result.code, 2);
        // Of the 100000 characters the message keeps the first 64 and puts "..." for the rest, so
        // a patch cannot flood the terminal.
        QCOMPARE(result.err, "quellbrand-cli: a.CDF: Nothing written: remove \"" + name.left(64) +
                                 "...\": no such entry.\n");
    }

    // The rebuilding commands refuse archives they cannot trust, with the reason, before
    // writing anything.
    void brokenArchives_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        std::vector<std::uint8_t> cut;
        // The header promises 4 entries but a single record follows.
        qb::appendHeader(cut, 4);
        qb::appendRecord(cut, "one", 40, 0);
        QTest::newRow("cut table") << toBytes(cut) << "the table is cut short";
        std::vector<std::uint8_t> negative;
        qb::appendHeader(negative, -3);
        QTest::newRow("negative count") << toBytes(negative) << "entry count is negative (-3)";
        std::vector<std::uint8_t> past;
        qb::appendHeader(past, 1);
        // Here the table is whole and the count is right, but the data would run from byte 40 to
        // 1040 in a file that ends far before that.
        qb::appendRecord(past, "far", 40, 1000);
        QTest::newRow("entry past the end") << toBytes(past) << "#1 \"far\": data past the end";
    }
    void brokenArchives() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        m_dir.file("a.CDF", bytes);
        const QStringList before = m_dir.files();
        // One archive serves all three commands, which works because each has to leave it as it
        // was; the checks inside the loop prove that before the next one runs.
        for (const QStringList& args :
             {QStringList{"compact", "a.CDF"}, QStringList{"add", "a.CDF", "big"},
              QStringList{"rename", "a.CDF", "#1", "x"}}) {
            const Run result = run(args);
            QCOMPARE(result.code, 2);
            // The fixed opening tells the user that the archive is unchanged; the reason after it
            // has to be the archive's own fault, whatever the command was asked to do.
            QVERIFY2(result.err.startsWith("quellbrand-cli: a.CDF: Nothing written: ") &&
                         result.err.contains(reason),
                     qPrintable(args.join(' ') + ": " + result.err));
            QCOMPARE(readFile(m_dir.path("a.CDF")), bytes);
            QCOMPARE(m_dir.files(), before);
        }
    }

    // An archive named through a symbolic link: the file it leads to is rebuilt, the link stays
    // a link, and restore through the link takes the change back.
    // A change cut off: verify says so (exit 1) though the table reads clean, every editing
    // command refuses with exit 2 and writes nothing, and restore puts it right.
    void cutOffChange() {
        QCOMPARE(run({"replace", "a.CDF", "beta.bin", "small"}).code, 0);
        QByteArray undo = readFile(m_dir.path("a.CDF.undo"));
        // The replace above ran to its end. Overwriting the first 8 bytes of its undo file, 7
        // characters and a newline, makes the file read as that of a change still under way, the
        // state an interrupted run would leave.
        undo.replace(0, 8, "QBUNDU3\n");
        fixtures::writeFile(m_dir.path("a.CDF.undo"), undo);
        // The archive as the commands find it. It holds the replaced data, so restore later has
        // something real to take back.
        const QByteArray torn = readFile(m_dir.path("a.CDF"));
        const QString said =
            "quellbrand-cli: a.CDF: A change to a.CDF was cut off; run restore first.\n";
        const Run verified = run({"verify", "a.CDF"});
        // The exit code comes from the pending change alone, as the table itself has no findings.
        QCOMPARE(verified.code, 1);
        QCOMPARE(verified.err, said);
        QCOMPARE(verified.out, QString("0 findings in 3 entries\n"));
        // The warning comes first, not after a count that reads as a clean bill.
        QCOMPARE(run({"verify", "a.CDF"}, {}, true).out, said + "0 findings in 3 entries\n");
        // A dry run and a run without backup are among them: neither option gets round the check,
        // though the one would write nothing and the other needs no undo file.
        for (const QStringList& args :
             {QStringList{"add", "a.CDF", "big"}, QStringList{"remove", "a.CDF", "#1"},
              QStringList{"compact", "a.CDF", "--dry-run"},
              QStringList{"replace", "a.CDF", "#1", "small", "--no-backup"}}) {
            const Run refused = run(args);
            QCOMPARE(refused.code, 2);
            QCOMPARE(refused.err, said);
            QCOMPARE(readFile(m_dir.path("a.CDF")), torn);
        }
        QCOMPARE(run({"restore", "a.CDF"}).code, 0);
        QCOMPARE(readFile(m_dir.path("a.CDF")), fixtures::sampleArchive());
        // Exit code 0 shows that restore also ended the pending state, not just put the bytes
        // back.
        QCOMPARE(run({"verify", "a.CDF"}).code, 0);
    }

    // A rebuild that moved its new file onto the path it was given would turn the link into a
    // plain file and leave a.CDF unchanged. Both the link and the file behind it are therefore
    // checked after each command.
    void throughALink() {
        // The link's target is relative, so it is resolved from the folder the link lies in.
        QVERIFY(QFile::link("a.CDF", m_dir.path("link.CDF")));
        const QByteArray original = readFile(m_dir.path("a.CDF"));
        QCOMPARE(run({"remove", "link.CDF", "#1"}).code, 0);
        QVERIFY(QFileInfo(m_dir.path("link.CDF")).isSymLink());
        QCOMPARE(itemsOf(m_dir.path("a.CDF")), (Items{kStart[1], kStart[2]}));
        QCOMPARE(run({"restore", "link.CDF"}).code, 0);
        QVERIFY(QFileInfo(m_dir.path("link.CDF")).isSymLink());
        QCOMPARE(readFile(m_dir.path("a.CDF")), original);
        // No backup remains under the link's name or the archive's own.
        QCOMPARE(m_dir.files(), (QStringList{"a.CDF", "big", "link.CDF", "small"}));
    }

    // A rebuilt archive keeps its owner and group where the program may give them, as root may.
    void rebuildKeepsTheOwner() {
        if (!fixtures::runningAsRoot())
            QSKIP("only root can give a file to another user here");
        const QByteArray name = QFile::encodeName(m_dir.path("a.CDF"));
        // Two ids that differ from root's and from each other. A file newly made by root would
        // belong to root, so finding these numbers after the rebuild means they were carried over.
        QCOMPARE(::chown(name.constData(), 12345, 23456), 0);
        QCOMPARE(run({"remove", "a.CDF", "#1"}).code, 0);
        struct stat st {};
        QCOMPARE(::stat(name.constData(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(12345));
        QCOMPARE(st.st_gid, gid_t(23456));
    }

    // A patch recorded between two archives, applied to a third copy; applied again, every
    // step is refused by name: the change and the add as already applied.
    void patchRoundTrip() {
        // Against a.CDF this gives three steps: beta.bin changed, delta added and gamma removed.
        // alpha.txt is the same in both and needs none.
        m_dir.file(
            "new.CDF",
            packed({{"alpha.txt", "ALPHA"}, {"beta.bin", "a longer beta"}, {"delta", "DDD"}}));
        const Run recorded = run({"diff", "a.CDF", "new.CDF", "--patch", "p.json"});
        QCOMPARE(recorded.code, 1); // differences found
        QVERIFY2(recorded.err.contains("3 steps recorded, their files in p.files"),
                 qPrintable(recorded.err));
        // The data of a step lies in a folder named after the patch, "p.json" without its ending
        // plus ".files".
        QVERIFY(QFile::exists(m_dir.path("p.files/beta.bin")));
        m_dir.file("copy.CDF", packed(kStart));
        const Run dry = run({"apply", "copy.CDF", "p.json", "--dry-run"});
        QCOMPARE(dry.code, 0);
        // One line for each step, each opening with what it would do.
        QCOMPARE(dry.out.count("would "), 3);
        QCOMPARE(readFile(m_dir.path("copy.CDF")), packed(kStart));
        const Run applied = run({"apply", "copy.CDF", "p.json"});
        QCOMPARE(applied.code, 0);
        // Exit code 0 from diff means no difference is left between the patched copy and the
        // archive the patch was made from.
        QCOMPARE(run({"diff", "copy.CDF", "new.CDF"}).code, 0);
        QCOMPARE(run({"verify", "copy.CDF"}).code, 0);
        const QByteArray done = readFile(m_dir.path("copy.CDF"));
        // All three steps are reported in one message, so the check goes on past the first that
        // fails. The remove cannot tell that it was applied: gamma is just not there.
        const Run again = run({"apply", "copy.CDF", "p.json"});
        QCOMPARE(again.code, 2);
        QCOMPARE(again.err, "quellbrand-cli: copy.CDF: Nothing written: change \"beta.bin\": "
                            "already applied; add \"delta\": already applied; remove \"gamma\": "
                            "no such entry.\n");
        QCOMPARE(readFile(m_dir.path("copy.CDF")), done);
    }

    // An existing patch is replaced only with --overwrite, as extract replaces a file.
    void patchNotReplaced() {
        m_dir.file("new.CDF", packed({kStart[0], {"beta.bin", "other"}, kStart[2]}));
        // Not a patch at all, so the test shows that whatever file has the name is protected.
        m_dir.file("kept.json", "mine");
        const Run refused = run({"diff", "a.CDF", "new.CDF", "--patch", "kept.json"});
        QCOMPARE(refused.code, 2);
        QVERIFY2(refused.err.contains("kept.json: File exists; not replaced without --overwrite."),
                 qPrintable(refused.err));
        QCOMPARE(readFile(m_dir.path("kept.json")), QByteArray("mine"));
        QCOMPARE(run({"diff", "a.CDF", "new.CDF", "--patch", "kept.json", "--overwrite"}).code, 1);
        QVERIFY(readFile(m_dir.path("kept.json")).startsWith('{'));
    }

    // Entries whose names the text cannot give back (empty, bytes after the zero byte) are
    // recorded with their name bytes and added as they were.
    void patchOfUnfitNames() {
        // The length is passed for the last name because a plain C string would end at the zero
        // byte and lose "cd".
        const QByteArray changed = packed({kStart[0],
                                           kStart[1],
                                           kStart[2],
                                           {"", "no name"},
                                           {QByteArray("ab\0cd", 5), "after zero"}});
        m_dir.file("new.CDF", changed);
        QCOMPARE(run({"diff", "a.CDF", "new.CDF", "--patch", "u.json"}).code, 1);
        // The 24 hexadecimal digits are the full 12-byte name field: 61 62 is "ab", 00 the zero
        // byte, 63 64 "cd", and seven zero bytes fill the rest.
        QVERIFY(
            readFile(m_dir.path("u.json")).contains("\"name-bytes\":\"616200636400000000000000\""));
        m_dir.file("copy.CDF", packed(kStart));
        const Run applied = run({"apply", "copy.CDF", "u.json"});
        QVERIFY2(applied.code == 0, qPrintable(applied.err));
        // The whole files are compared, as this also covers the bytes behind the zero, which a
        // comparison of shown names would miss.
        QCOMPARE(readFile(m_dir.path("copy.CDF")), changed);
    }

    // apply warns of the names it adds as add does, once each, dry run or not.
    void applyWarnsAboutNames_data() {
        QTest::addColumn<bool>("dryRun");
        QTest::newRow("applied") << false;
        QTest::newRow("dry run") << true;
    }
    void applyWarnsAboutNames() {
        QFETCH(bool, dryRun);
        // Four entries follow the three of the sample: gamma becomes #4 and repeats #3, "x\x01" is
        // #5, and the twins are #6 and #7. The first twin earns no warning, because the name is
        // still free when it comes.
        m_dir.file("new.CDF", packed({kStart[0],
                                      kStart[1],
                                      kStart[2],
                                      {"gamma", "again"},
                                      {"x\x01", "control"},
                                      {"twin", "1"},
                                      {"twin", "2"}}));
        QCOMPARE(run({"diff", "a.CDF", "new.CDF", "--patch", "p.json"}).code, 1);
        QStringList args{"apply", "a.CDF", "p.json"};
        if (dryRun)
            args << "--dry-run";
        const Run applied = run(args);
        QCOMPARE(applied.code, 0);
        // One exact text for both rows: it proves the order, that no warning is repeated, and that
        // a dry run numbers the entries as if they had been added.
        QCOMPARE(applied.err, QString("quellbrand-cli: a.CDF: #4 \"gamma\": duplicate name, first "
                                      "held by entry #3.\n"
                                      "quellbrand-cli: a.CDF: #5 \"x?\": the name cannot be a "
                                      "file name as it stands.\n"
                                      "quellbrand-cli: a.CDF: #7 \"twin\": duplicate name, first "
                                      "held by entry #6.\n"));
    }

    // A name with a zero byte in a patch's add is quoted whole in the refusal, not cut there.
    void patchNameWithZero() {
        m_dir.file(
            "new.CDF",
            packed({kStart[0], kStart[1], kStart[2], {QByteArray("ab\0cd", 5), "after zero"}}));
        QCOMPARE(run({"diff", "a.CDF", "new.CDF", "--patch", "z.json"}).code, 1);
        // A name with the zero byte in it, without the name bytes: the name itself is taken,
        // and it cannot be a name.
        QByteArray patch = readFile(m_dir.path("z.json"));
        const qsizetype at = patch.indexOf(",\"name-bytes\":\"");
        QVERIFY(at > 0);
        // Cuts the field out whole: its opening up to the quote, the 24 hexadecimal digits of the
        // name field and the closing quote. What remains is still valid JSON.
        patch.remove(at, QByteArray(",\"name-bytes\":\"").size() + 24 + 1);
        QVERIFY(patch.contains("\"name\":\"ab\""));
        patch.replace("\"name\":\"ab\"", "\"name\":\"ab\\u0000cd\"");
        fixtures::writeFile(m_dir.path("z.json"), patch);
        const Run applied = run({"apply", "a.CDF", "z.json"});
        QCOMPARE(applied.code, 2);
        QCOMPARE(applied.err, QString("quellbrand-cli: a.CDF: Nothing written: add \"ab?cd\": An "
                                      "entry name cannot hold a zero byte.\n"));
        QCOMPARE(readFile(m_dir.path("a.CDF")), fixtures::sampleArchive());
    }

    // A link planted in the patch's folder is never followed: the file takes another name.
    void patchFolderLink() {
        m_dir.file("new.CDF", packed({kStart[0], {"beta.bin", "other"}, kStart[2]}));
        // init() removes files, not folders, so the patch's folder is made afresh to be sure it
        // holds just the link.
        QDir(m_dir.path("q.files")).removeRecursively();
        QVERIFY(QDir(m_dir.path()).mkpath("q.files"));
        // The link dangles: "outside" does not exist yet. Writing through it would create that
        // file in the scratch folder, which is what the test looks for afterwards.
        QVERIFY(QFile::link("../outside", m_dir.path("q.files/beta.bin")));
        QCOMPARE(run({"diff", "a.CDF", "new.CDF", "--patch", "q.json"}).code, 1);
        QVERIFY(!QFile::exists(m_dir.path("outside")));
        QCOMPARE(readFile(m_dir.path("q.files/beta (2).bin")), QByteArray("other"));
    }

    void pack() {
        QVERIFY(QDir(m_dir.path()).mkpath("folder"));
        // Written in reverse order of name, while the entries are expected by name, a.txt before
        // b.txt.
        m_dir.file("folder/b.txt", "bee");
        m_dir.file("folder/a.txt", "ay");
        const Run packed = run({"pack", "folder", "-o", "p.CDF"});
        QCOMPARE(packed.code, 0);
        QCOMPARE(itemsOf(m_dir.path("p.CDF")), (Items{{"a.txt", "ay"}, {"b.txt", "bee"}}));
        // p.CDF exists by now, and pack refuses to write over it.
        QCOMPARE(run({"pack", "folder", "-o", "p.CDF"}).code, 2);
        QVERIFY(QDir(m_dir.path()).mkpath("unpacked"));
        QCOMPARE(run({"unpack", "p.CDF", "-o", "unpacked"}).code, 0);
        QCOMPARE(readFile(m_dir.path("unpacked/b.txt")), QByteArray("bee"));
    }

    // pack takes only the folder's own files: what it passes over is named, and the run ends
    // with 1 as one with findings does.
    void packSkips() {
        // A folder of this name may remain from another test, and its files would be packed along.
        QDir(m_dir.path("folder")).removeRecursively();
        QVERIFY(QDir(m_dir.path()).mkpath("folder"));
        m_dir.file("folder/a.txt", "ay");
        m_dir.file("outside", "secret");
        QVERIFY(QFile::link("../outside", m_dir.path("folder/link")));
        // Three lines, three cases: a path leading out of the folder, a plain file, and a link
        // inside the folder that points out of it. Just the second may end up in the archive.
        m_dir.file("order", "../outside\na.txt\nlink\n");
        const Run listed = run({"pack", "folder", "-o", "p.CDF", "--order", "order"});
        QCOMPARE(listed.code, 1);
        // The messages come in the order of the lines in the order file, and the run goes on after
        // each.
        QCOMPARE(listed.err, "quellbrand-cli: folder: \"../outside\" is not a bare file name; "
                             "skipped.\nquellbrand-cli: folder: \"link\" is a symbolic link; "
                             "skipped.\n");
        QCOMPARE(listed.out, "packed 1 file from folder into p.CDF\n");
        QCOMPARE(itemsOf(m_dir.path("p.CDF")), (Items{{"a.txt", "ay"}}));
        // Without an order file the folder's own listing is used, and the link is passed over
        // there too. It needs a new archive name because p.CDF already exists.
        const Run all = run({"pack", "folder", "-o", "q.CDF"});
        QCOMPARE(all.code, 1);
        QCOMPARE(all.err, "quellbrand-cli: folder: \"link\" is a symbolic link; skipped.\n");
        QCOMPARE(itemsOf(m_dir.path("q.CDF")), (Items{{"a.txt", "ay"}}));
    }

    // Random sequences of the commands through the executable, each step checked against a
    // model of the entries, and restore against the archive before the step it takes back.
    void randomSequences() {
        // The fixed seed makes the generator give the same numbers on each run, so a failing
        // sequence can be repeated.
        std::mt19937 random(14);
        const auto pick = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        const auto bytes = [&](int n) {
            QByteArray out;
            for (int i = 0; i < n; ++i)
                out += char(pick('a', 'z'));
            return out;
        };
        for (int round = 0; round < 4; ++round) {
            Items model;
            // pick() runs once, before the loop, and the names count down: a 3 gives e3, e2 and
            // e1.
            for (int i = pick(1, 4); i > 0; --i)
                model.push_back({"e" + QByteArray::number(i), bytes(pick(0, 20))});
            m_dir.file("a.CDF", packed(model));
            QByteArray previous;
            Items previousModel;
            // True while the last change can be taken back. It starts false in each round, as no
            // command has yet changed this archive.
            bool undoable = false;
            for (int step = 0; step < 8; ++step) {
                const QByteArray before = readFile(m_dir.path("a.CDF"));
                const Items modelBefore = model;
                const int n = int(model.size());
                // With an empty model the range would be 1 to 0, which the distribution does not
                // allow, so the upper end is held at 1. The cases that use the number skip the
                // step when there is no entry.
                const QString index = "#" + QString::number(pick(1, std::max(n, 1)));
                const int i = index.mid(1).toInt() - 1;
                Run result;
                switch (pick(0, 4)) {
                case 0: {
                    const QByteArray data = bytes(pick(0, 30));
                    m_dir.file("f", data);
                    // The step number keeps added names apart from each other within a round, and
                    // the "n" from the "e" names of the start.
                    const QByteArray name = "n" + QByteArray::number(step);
                    result = run({"add", "a.CDF", "f", "--name", name});
                    model.push_back({name, data});
                    break;
                }
                case 1:
                    if (n == 0)
                        continue;
                    result = run({"remove", "a.CDF", index});
                    model.erase(model.begin() + i);
                    break;
                case 2: {
                    if (n == 0)
                        continue;
                    const QByteArray data = bytes(pick(0, 30));
                    m_dir.file("f", data);
                    result = run({"replace", "a.CDF", index, "f", "--grow"});
                    QByteArray& old = model[std::size_t(i)].data;
                    // The same rule as in the executable: longer data replaces the entry whole,
                    // while shorter or equal data goes over its first bytes and the size stays.
                    // With 7 old bytes, 2 new ones leave 7 and 16 give 16.
                    old = data.size() > old.size() ? data : old.replace(0, data.size(), data);
                    break;
                }
                // The model stays as it is, since compact may move data but not change an entry.
                // It still counts as a change that restore can take back.
                case 3:
                    result = run({"compact", "a.CDF"});
                    break;
                default:
                    result = run({"restore", "a.CDF"});
                    // restore has to refuse when there is nothing to take back, not succeed
                    // without effect.
                    QCOMPARE(result.code, undoable ? 0 : 2);
                    if (undoable) {
                        QCOMPARE(readFile(m_dir.path("a.CDF")), previous);
                        model = previousModel;
                    }
                    // The backup is spent, so a second restore in a row must be refused until
                    // another command changes the archive.
                    undoable = false;
                    QCOMPARE(itemsOf(m_dir.path("a.CDF")), model);
                    // Skips the lines below, which would mark the restore itself as a change to be
                    // taken back.
                    continue;
                }
                QVERIFY2(result.code == 0, qPrintable(result.err));
                QCOMPARE(itemsOf(m_dir.path("a.CDF")), model);
                // Only the state before the latest change is kept, because restore goes back a
                // single step.
                previous = before;
                previousModel = modelBefore;
                undoable = true;
            }
        }
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestCliEdit)
#include "test_cli_edit.moc"
