// quellbrand-cli through the real executable: archives made in code, the program run in a
// sandbox folder, its exit code, output, messages and the files it leaves checked.

#include "archive/cdf_build.h"
#include "archive/cdf_format.h"
#include "archive/checked_file.h"
#include "archive/edit.h"
#include "fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <limits>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using fixtures::itemOf;
using fixtures::packed;
using fixtures::readFile;
using fixtures::toBytes;

namespace {

// Drives the built command-line program from outside and checks what a user would see. A test
// builds archive bytes with archiveOf() or the fixtures, places them in a fresh Sandbox, and calls
// Sandbox::run(), which hands back exit code, output and messages in this struct. Functions ending
// in _data supply the rows, and QTest calls the function of the same name once per row. Tests
// share only constants, so their order does not matter. The README test is the exception in
// method: it goes through a shell, and its commands build on one another.
struct Run {
    // Stays -1 when the program times out or crashes. The tests expect 0, 1 or 2, so such a run
    // fails at the comparison of codes instead of passing with empty output.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// One record as the table holds it, and the bytes that follow the table.
struct Record {
    // Raw bytes, not text: names hold Windows-1252 bytes and control characters, and up to twelve
    // bytes fit the record.
    QByteArray name;
    // Counted from the start of the file, header and table included. With n records the first data
    // byte is at 20 + 20 * n, so 40 for one record and 80 for three. The tests write these sums
    // out by hand; adding a record to one of them means moving all its offsets.
    std::int32_t offset;
    std::int32_t size;
};
// Writes the table exactly as told, with no check that offsets, sizes or count agree with the
// data. That is what lets the tests make broken archives; packed() is used where a sound one will
// do.
QByteArray archiveOf(const std::vector<Record>& records, const QByteArray& data,
                     std::int32_t count = -1) {
    std::vector<std::uint8_t> out;
    // A negative count means "as many as there are records", so a negative count cannot be written
    // this way. Tests that need one patch bytes 12 to 15 of the result, where the header keeps the
    // count with its low byte first.
    qb::appendHeader(out, count < 0 ? static_cast<std::int32_t>(records.size()) : count);
    for (const Record& r : records)
        qb::appendRecord(out, std::string_view(r.name.constData(), std::size_t(r.name.size())),
                         r.offset, r.size);
    return toBytes(out) + data;
}

// Every file under root with its bytes, folders marked, relative paths.
QMap<QString, QByteArray> snapshot(const QString& root) {
    // Keyed by relative path, so two snapshots of the same sandbox compare equal exactly when no
    // path appeared or went and no file changed its bytes.
    QMap<QString, QByteArray> files;
    // Hidden and System bring in dot files, FIFOs and links whose target is missing. Without them
    // a stray file of such a kind would escape the comparison. Links to folders are listed but not
    // entered.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // isFile() follows links, so a link to a file is recorded with its target's bytes and a
        // dangling one as not a file. A FIFO is not a file either and so is not opened; reading it
        // would wait for a writer.
        files[QDir(root).relativeFilePath(path)] =
            info.isFile() ? readFile(path) : QByteArray("<not a file>");
    }
    return files;
}

// A folder of its own with an empty out/ in it, where the program runs.
class Sandbox : public fixtures::Scratch {
public:
    // The program runs one level above out/, so a file that lands beside out/ instead of in it
    // shows up in a snapshot.
    Sandbox() { QVERIFY(QDir(path()).mkdir("out")); }

    // Standard output goes to output when one is named, or is closed for kClosed; input is
    // standard input.
    static constexpr const char* kClosed = "<closed>";
    // Starts the program, feeds it the input, waits for its end and collects both streams. When
    // output names a file or terminal, Run::out stays empty, since the bytes went there.
    Run run(const QStringList& args, const QString& output = {},
            const QByteArray& input = {}) const {
        QProcess process;
        // Relative names in the arguments resolve against the sandbox. Messages therefore read
        // "a.CDF" or "out/f05" with no scratch path in them, and can be compared word for word.
        process.setWorkingDirectory(path());
        // The modifier runs in the child just before the program is executed, so descriptor 1 is
        // closed for the program alone and the test keeps its own.
        if (output == kClosed)
            process.setChildProcessModifier([] { ::close(1); });
        else if (!output.isEmpty())
            process.setStandardOutputFile(output);
        process.start(QStringLiteral(QUELLBRAND_CLI), args);
        process.write(input);
        // Gives the program end of file after the input. Without it a command reading "-" would
        // wait for more until the timeout; with empty input it sees an empty stream at once.
        process.closeWriteChannel();
        Run result;
        // An exit code means something only after a normal end, so a crash is reported like a
        // timeout: with the default code of -1.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.code = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
    // Regular files only: a folder inside out/ is left out, which manyWithNamesTaken() relies on.
    QStringList outFiles() const {
        QStringList names = QDir(path("out")).entryList(QDir::Files | QDir::Hidden);
        // QDir sorts without regard to case by default; this sort goes by character code. Expected
        // lists must be written in that order: "A.TXT" before "a.txt", and "a (2)" before "a.txt",
        // because a space sorts before a full stop.
        names.sort();
        return names;
    }
};

using fixtures::kAlpha;
using fixtures::kBeta;
using fixtures::kGamma;
// Three entries behind an 80-byte header and table: alpha.txt, 5 bytes at 80; beta.bin, 7 bytes at
// 85; gamma, 3 bytes at 92. The truncation rows cut this at chosen lengths, so a change to the
// sample moves their expected results too.
const QByteArray kThree = fixtures::sampleArchive();
// Names each listing format must quote or escape.
const QByteArray kFormatNames = archiveOf(
    {{"a,b", 100, 1}, {"say \"hi\"", 101, 2}, {"\x80\xe9\x01x", -1, -3}, {"\x81\x90\x9d", 102, 4}},
    "");

// Makes what stands at a.CDF in a fresh sandbox.
using SetUp = std::function<void(const Sandbox&)>;
// The bytes are captured by value because the function runs later, in the test itself, when the
// temporary built for the row is long gone.
SetUp archiveFile(const QByteArray& bytes) {
    return [bytes](const Sandbox& box) { box.file("a.CDF", bytes); };
}
void nothing(const Sandbox&) {}
void folder(const Sandbox& box) {
    QVERIFY(QDir(box.path()).mkdir("a.CDF"));
}
// Opening a FIFO for reading blocks until somebody writes. A program that did so here would hang
// until run() gives up, and the code of -1 would fail the row.
void fifo(const Sandbox& box) {
    QCOMPARE(::mkfifo(QFile::encodeName(box.path("a.CDF")).constData(), 0600), 0);
}

} // namespace
// QTest stores column values by metatype, so a std::function needs one before addColumn and QFETCH
// can carry it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(SetUp)

class TestCli : public QObject {
    Q_OBJECT
private slots:
    // Bad input: a clear message, the right exit code, and nothing written outside out/.
    void badInput_data() {
        QTest::addColumn<SetUp>("setUp"); // what stands at a.CDF
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        // Compared with the whole of standard error. An empty message relaxes that: the row then
        // needs exit code 1 or some message, whatever it says.
        QTest::addColumn<QString>("message");
        // Names expected in out/, without the folder. All else in the sandbox must be as it was
        // before the run, the archive included.
        QTest::addColumn<QStringList>("written");

        const QStringList none;
        QTest::newRow("missing archive") << SetUp(nothing) << QStringList{"list", "a.CDF"} << 2
                                         << "quellbrand-cli: a.CDF: File not found.\n"
                                         << none;
        QTest::newRow("a folder") << SetUp(folder) << QStringList{"verify", "a.CDF"} << 2
                                  << "quellbrand-cli: a.CDF: File access denied.\n"
                                  << none;
        QTest::newRow("a fifo") << SetUp(fifo) << QStringList{"list", "a.CDF"} << 2
                                << "quellbrand-cli: a.CDF: File access denied.\n"
                                << none;
        // 13 bytes is less than the 20-byte header, so there is no entry table to work with and
        // the code is 2. Cuts inside the table give 1, because the complete records are still
        // used.
        QTest::newRow("truncated header")
            << archiveFile(kThree.left(13)) << QStringList{"extract", "a.CDF", "--all", "-o", "out"}
            << 2 << "quellbrand-cli: a.CDF: Read beyond end of file.\n"
            << none;
        // 65 bytes: the header, two whole records and 5 bytes of the third.
        QTest::newRow("truncated table, list")
            << archiveFile(kThree.left(20 + 2 * 20 + 5)) << QStringList{"list", "a.CDF"} << 1
            << "quellbrand-cli: a.CDF: Read beyond end of file.\n"
            << none;
        // The two records that survive point at 80 and 85, past the end of the 65-byte file. Each
        // is therefore skipped with its own line after the message about the table, and nothing is
        // written.
        QTest::newRow("truncated table, extract")
            << archiveFile(kThree.left(20 + 2 * 20 + 5))
            << QStringList{"extract", "a.CDF", "--all", "-o", "out"} << 1
            << "quellbrand-cli: a.CDF: Read beyond end of file; the table holds 2 complete "
               "records.\nquellbrand-cli: a.CDF: entry #1 \"alpha.txt\" skipped: its data lies "
               "outside the archive (offset 80, size 5)\nquellbrand-cli: a.CDF: entry #2 "
               "\"beta.bin\" skipped: its data lies outside the archive (offset 85, size 7)\n"
            << none;
        // archiveOf() takes -1 to mean "count the records" and writes 0 here; the four 0xFF bytes
        // put over it are what makes the count -1.
        QTest::newRow("negative count")
            << archiveFile(archiveOf({}, {}, -1).replace(12, 4, QByteArray("\xff\xff\xff\xff", 4)))
            << QStringList{"list", "a.CDF"} << 2
            << "quellbrand-cli: a.CDF: Negative entry count -1.\n"
            << none;
        // The header promises 2147483647 records, about 43 GB of table, in a file of 41 bytes. The
        // one whole record must still be read and its entry extracted, with code 1 for the rest
        // that is missing.
        QTest::newRow("huge count in a small file")
            << archiveFile(archiveOf({{"x", 40, 1}}, "X", 2147483647))
            << QStringList{"extract", "a.CDF", "x", "-o", "out"} << 1
            << "quellbrand-cli: a.CDF: Read beyond end of file; the table holds 1 complete "
               "records.\n"
            << QStringList{"x"};
        // Four records end the table at 100 and "OK" ends the file at 102. "ok" covers 100 to 102
        // and just fits; "far" would reach 106; the other two have a negative size and a negative
        // offset. Bad entries do not stop the good one from being written.
        QTest::newRow("entries past the end and negative")
            << archiveFile(archiveOf(
                   {{"ok", 100, 2}, {"far", 101, 5}, {"neg", 100, -1}, {"before", -4, 2}}, "OK"))
            << QStringList{"extract", "a.CDF", "--all", "-o", "out"} << 1
            << "quellbrand-cli: a.CDF: entry #2 \"far\" skipped: its data lies outside the archive "
               "(offset 101, size 5)\nquellbrand-cli: a.CDF: entry #3 \"neg\" skipped: its data "
               "lies outside the archive (offset 100, size -1)\nquellbrand-cli: a.CDF: entry #4 "
               "\"before\" skipped: its data lies outside the archive (offset -4, size 2)\n"
            << QStringList{"ok"};
        // Bytes 60 to 64 and 62 to 66 share two bytes. verify reports findings on standard output,
        // so there is no message to compare and only the code counts.
        QTest::newRow("overlapping entries")
            << archiveFile(archiveOf({{"a", 60, 4}, {"b", 62, 4}}, "ABCDEF"))
            << QStringList{"verify", "a.CDF"} << 1 << "" << none;
        // The comparison of snapshots also shows that the missing folder is not created on the
        // way.
        QTest::newRow("output folder missing")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF", "--all", "-o", "nowhere"} << 2
            << "quellbrand-cli: nowhere: Output folder not found.\n"
            << none;
        QTest::newRow("output folder is a file")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF", "--all", "-o", "a.CDF"} << 2
            << "quellbrand-cli: a.CDF: Not a folder.\n"
            << none;
        QTest::newRow("output folder under a file")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF", "--all", "-o", "a.CDF/x"} << 2
            << "quellbrand-cli: a.CDF/x: Output folder not found.\n"
            << none;
        QTest::newRow("nothing chosen")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF"} << 2
            << "quellbrand-cli: extract: Nothing chosen: --all extracts every entry; or name "
               "entries, by name or #N, or choose them with --match.\n"
            << none;
        // An ENTRY argument is taken as a name, letter for letter, even when it looks like a
        // pattern. "*.txt" must not quietly choose alpha.txt; the message points to --match
        // instead.
        QTest::newRow("a pattern as ENTRY")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF", "*.txt", "b[", "-o", "out"}
            << 1
            << "quellbrand-cli: a.CDF: No entry \"*.txt\" (a wildcard pattern goes after "
               "--match)\nquellbrand-cli: a.CDF: No entry \"b[\" (a wildcard pattern goes after "
               "--match)\n"
            << none;
        // What can be found is still extracted, and the code becomes 1. The messages do not follow
        // the typed order: the missing index #4 is reported before the missing name.
        QTest::newRow("no such entry")
            << archiveFile(kThree)
            << QStringList{"extract", "a.CDF", "gamma", "delta", "#4", "-o", "out"} << 1
            << "quellbrand-cli: a.CDF: No entry \"#4\"\nquellbrand-cli: a.CDF: No entry "
               "\"delta\"\n"
            << QStringList{"gamma"};
        QTest::newRow("stdout with two entries")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF", "#1", "#2", "--stdout"} << 2
            << "quellbrand-cli: extract: --stdout takes exactly one entry; 2 are chosen.\n"
            << none;
        // Two messages for one cause: the name that was not found, then the count of chosen
        // entries, which is 0. The wrong count decides the code, so it is 2 and not the 1 that a
        // missing name gives elsewhere.
        QTest::newRow("stdout with a name that chooses nothing")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF", "delta", "--stdout"} << 2
            << "quellbrand-cli: a.CDF: No entry \"delta\"\nquellbrand-cli: extract: --stdout "
               "takes exactly one entry; 0 are chosen.\n"
            << none;
        // Follows the messages about a mistyped command line. Errors about an archive, a file or a
        // pattern do not carry it, so a row shows by this line which kind it expects.
        const QString tryHelp = "Run quellbrand-cli --help, or quellbrand-cli COMMAND --help.\n";
        QTest::newRow("unknown command")
            << archiveFile(kThree) << QStringList{"lst", "a.CDF"} << 2
            << "quellbrand-cli: Unknown command lst.\n" + tryHelp << none;
        QTest::newRow("an option before any command")
            << archiveFile(kThree) << QStringList{"-v"} << 2
            << "quellbrand-cli: Unknown option -v.\n" + tryHelp << none;
        // extract knows -v, list does not: options belong to their command.
        QTest::newRow("an option the command does not take")
            << archiveFile(kThree) << QStringList{"list", "a.CDF", "-v"} << 2
            << "quellbrand-cli: Unknown option -v.\n" + tryHelp << none;
        // "--" ends the options, before the command as after it.
        QTest::newRow("-- before the command")
            << archiveFile(kThree) << QStringList{"--", "list", "nowhere.CDF"} << 2
            << "quellbrand-cli: nowhere.CDF: File not found.\n"
            << none;
        QTest::newRow("-- before an unknown command")
            << archiveFile(kThree) << QStringList{"--", "lst", "a.CDF"} << 2
            << "quellbrand-cli: Unknown command lst.\n" + tryHelp << none;
        // After "--" even --help is plain text and is looked up as a command name, so no help is
        // printed.
        QTest::newRow("-- before a command that looks like an option")
            << archiveFile(kThree) << QStringList{"--", "--help"} << 2
            << "quellbrand-cli: Unknown command --help.\n" + tryHelp << none;
        QTest::newRow("-- before an argument too many")
            << archiveFile(kThree) << QStringList{"list", "--", "a.CDF", "-v"} << 2
            << "quellbrand-cli: The following argument was not expected: -v.\n" + tryHelp << none;
        // Here "--" has its use: an entry whose name starts with a dash can be asked for. The name
        // is then simply not in the archive.
        QTest::newRow("-- before an entry that looks like an option")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF", "-o", "out", "--", "-v"} << 1
            << "quellbrand-cli: a.CDF: No entry \"-v\"\n"
            << none;
        // Not finding anything is code 1, a result and not a usage error. The message ends in the
        // pattern's "*" and gets no full stop, unlike the one that ends in a letter further down.
        QTest::newRow("a pattern matching nothing, list")
            << archiveFile(kThree) << QStringList{"list", "a.CDF", "--match", "zzz*"} << 1
            << "quellbrand-cli: a.CDF: No entry matches zzz*\n"
            << none;
        QTest::newRow("a pattern matching nothing beside one matching, extract")
            << archiveFile(kThree)
            << QStringList{"extract", "a.CDF", "-m", "zzz*", "-m", "g*", "-o", "out"} << 1
            << "quellbrand-cli: a.CDF: No entry matches zzz*\n"
            << QStringList{"gamma"};
        // The last character is a letter of two bytes in UTF-8. A test on the last byte alone, as
        // ASCII, would miss it and leave the stop out.
        QTest::newRow("a message ending beyond ASCII gets its full stop")
            << archiveFile(kThree) << QStringList{"list", "a.CDF", "--match", "caf\u00e9"} << 1
            << "quellbrand-cli: a.CDF: No entry matches caf\u00e9.\n"
            << none;
        // The pattern is refused before any entry is matched, with code 2, where a valid pattern
        // that matches nothing gives 1.
        QTest::newRow("a character class of no name")
            << archiveFile(kThree) << QStringList{"extract", "a.CDF", "-m", "[[:letter:]]*"} << 2
            << "quellbrand-cli: --match: Unknown character class [:letter:] in [[:letter:]]*\n"
            << none;
        // The three characters are C1 controls, which a terminal may act on, so each shows as "?"
        // when the message repeats what was typed.
        QTest::newRow("C1 controls in a message")
            << archiveFile(kThree)
            << QStringList{"extract", "a.CDF", "\u0081\u0090\u009d", "-o", "out"} << 1
            << "quellbrand-cli: a.CDF: No entry \"???\"\n"
            << none;
        // Both sides are the same bad file, yet the message comes once: diff stops at the first
        // archive it cannot use.
        QTest::newRow("diff, negative count")
            << archiveFile(archiveOf({}, {}, -1).replace(12, 4, QByteArray("\xff\xff\xff\xff", 4)))
            << QStringList{"diff", "a.CDF", "a.CDF"} << 2
            << "quellbrand-cli: a.CDF: Negative entry count -1.\n"
            << none;
        // Here the message comes twice, once for each side, because diff goes on with the records
        // it has. The code is 2 although the two sides are identical, since a comparison of
        // partial tables settles nothing.
        QTest::newRow("diff, a table cut short")
            // Two whole records of three, their data inside the file: comparable, but not whole.
            << archiveFile(archiveOf({{"a", 0, 4}, {"b", 4, 4}}, "", 3))
            << QStringList{"diff", "a.CDF", "a.CDF"} << 2
            << QString("quellbrand-cli: a.CDF: Read beyond end of file; comparing its 2 complete "
                       "records.\n")
                   .repeated(2)
            << none;
        // The brackets and the comma must reach the program as one file name, not be read as a
        // list of two values.
        QTest::newRow("a file name in brackets, as typed")
            << archiveFile(kThree) << QStringList{"replace", "a.CDF", "gamma", "[r,s]"} << 2
            << "quellbrand-cli: [r,s]: File not found.\n"
            << none;
        // The file offered as replacement is the archive itself, which is refused elsewhere with
        // its own message. The one expected here shows that the negative offset is found first.
        QTest::newRow("replace --grow at a negative offset")
            << archiveFile(archiveOf({{"neg", -5, 3}}, "abc"))
            << QStringList{"replace", "a.CDF", "neg", "a.CDF", "--grow"} << 2
            << "quellbrand-cli: a.CDF: The entry lies outside the archive: its offset -5 is "
               "negative.\n"
            << none;
        // The order file lists a name that is not in the folder being packed. Nothing is packed in
        // part: the unchanged snapshot shows that no p.CDF is left behind.
        QTest::newRow("pack --order naming a missing input") // a.CDF is the order here
            << archiveFile("missing\n")
            << QStringList{"pack", "out", "-o", "p.CDF", "--order", "a.CDF"} << 2
            << "quellbrand-cli: p.CDF: Nothing written: out/missing: File not found.\n"
            << none;
        QTest::newRow("unknown format")
            << archiveFile(kThree) << QStringList{"list", "a.CDF", "--format", "xml"} << 2
            << "quellbrand-cli: --format: xml not in {csv,json,text}.\n" + tryHelp << none;
        // A format is accepted by its name alone; a number that might stand for one inside the
        // program is not an alternative spelling.
        QTest::newRow("a format's inner number")
            << archiveFile(kThree) << QStringList{"list", "a.CDF", "--format", "2"} << 2
            << "quellbrand-cli: --format: 2 not in {csv,json,text}.\n" + tryHelp << none;
    }
    void badInput() {
        QFETCH(SetUp, setUp);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QStringList, written);
        Sandbox box;
        setUp(box);
        // Taken after setUp() and before the run, so it holds the archive as made and the empty
        // out/.
        auto before = snapshot(box.path());
        const Run run = box.run(args);
        QCOMPARE(run.code, code);
        // The failure message is compared whole, so text added to standard error by the program
        // fails the row as surely as text missing from it.
        if (!message.isEmpty())
            QCOMPARE(QString::fromUtf8(run.err), message);
        else
            QVERIFY(code == 1 || !run.err.isEmpty());
        auto after = snapshot(box.path());
        // remove() returns how many keys it took out, so a file that should have been written and
        // was not gives 0 and fails here with its name.
        for (const QString& name : written)
            QVERIFY2(after.remove("out/" + name), qPrintable(name));
        // With the expected files taken out, what is left must equal the state before. This
        // catches stray files, changed archives and temporary files not cleaned up.
        QCOMPARE(after, before);
    }

    // Names that could reach outside the folder or make no file name.
    void fileNames_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("file");
        // Each separator becomes "_" while the dots stay: without a separator, ".._.._x" is an
        // ordinary file name and leads nowhere.
        QTest::newRow("slash") << QByteArray("../../x") << ".._.._x";
        QTest::newRow("backslash") << QByteArray("..\\evil.txt") << ".._evil.txt";
        // With no separator to replace, ".." would still mean the parent folder, so the name as a
        // whole gives way to "_".
        QTest::newRow("dots alone") << QByteArray("..") << "_";
        QTest::newRow("drive") << QByteArray("C:boot.ini") << "C_boot.ini";
        // One "_" for each control byte: 0x01 and 0x1B become two, and the printable rest of the
        // sequence stays.
        QTest::newRow("control bytes") << QByteArray("a\x01\x1b[2J") << "a__[2J";
        // The name fills its field, leaving no room for a closing zero byte. A reader that looked
        // for one would run on into the offset.
        QTest::newRow("all twelve bytes") << QByteArray("abcdefghijkl") << "abcdefghijkl";
        // Byte 0x80 is the euro sign in Windows-1252 and 0xE9 is é; the file name on disk is the
        // same text in UTF-8.
        QTest::newRow("Windows-1252") << QByteArray("\x80uro\xe9") << QString::fromUtf8("€uroé");
        // No name at all leaves nothing to clean, so the file is called by the entry's place in
        // the table, counted from 1.
        QTest::newRow("empty") << QByteArray() << "entry-1";
    }
    void fileNames() {
        QFETCH(QByteArray, name);
        QFETCH(QString, file);
        Sandbox box;
        box.file("a.CDF", archiveOf({{name, 40, 3}}, "xyz"));
        const Run run = box.run({"extract", "a.CDF", "--all", "-o", "out"});
        QCOMPARE(run.code, 0);
        // One file exactly, under the expected name; the next check makes sure that it holds the
        // entry's bytes.
        QCOMPARE(box.outFiles(), QStringList{file});
        QCOMPARE(readFile(box.path("out/" + file)), QByteArray("xyz"));
        QCOMPARE(snapshot(box.path()).size(), 3); // a.CDF, out, the one file
    }

    // Which entries a command line chooses, and what files they become.
    void choosing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("by name") << QStringList{"gamma"} << QStringList{"gamma"};
        QTest::newRow("by index") << QStringList{"#2"} << QStringList{"beta.bin"};
        // Needs a full stop somewhere in the name, so gamma is left out; this is not the
        // "everything" that the same pattern means in some shells.
        QTest::newRow("star") << QStringList{"--match", "*.*"}
                              << QStringList{"alpha.txt", "beta.bin"};
        // beta.bin passes as b, e, t, then an a that is not x, then the rest. alpha.txt fails at
        // its second letter, l, and gamma at its third, m.
        QTest::newRow("question and set")
            << QStringList{"--match", "?[a-e]t[!x]*"} << QStringList{"beta.bin"};
        // "a*" finds alpha.txt and "*a" finds gamma; the name chooses alpha.txt a second time,
        // which must not make a second file.
        QTest::newRow("two patterns and a name, once each")
            << QStringList{"-m", "a*", "-m", "*a", "alpha.txt"}
            << QStringList{"alpha.txt", "gamma"};
        // The program receives a backslash and a star. No entry is called "*", so nothing is
        // chosen and the code is 1.
        QTest::newRow("escaped star matches a star only")
            << QStringList{"-m", "\\*"} << QStringList{};
        // -m takes one value. If it took all that follow, gamma would be read as a pattern; it
        // happens to match either way, but "[x]" or "*" as a name would not.
        QTest::newRow("a name after a pattern is a name")
            << QStringList{"-m", "a*", "gamma"} << QStringList{"alpha.txt", "gamma"};
        QTest::newRow("all") << QStringList{"--all"}
                             << QStringList{"alpha.txt", "beta.bin", "gamma"};
    }
    void choosing() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, files);
        Sandbox box;
        box.file("a.CDF", kThree);
        const Run run = box.run(QStringList{"extract", "a.CDF", "-o", "out"} + args);
        // The rows with an empty list expect code 1, those with files 0.
        QCOMPARE(run.code, files.isEmpty() ? 1 : 0); // a pattern that matches nothing is said
        QCOMPARE(box.outFiles(), files);
    }

    // Values reach the program as typed, brackets and all; sets and classes in patterns.
    void choosingByText_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("files");
        // Read as a pattern, "[x]" would choose the entry "x". As a name it chooses the entry that
        // is spelled with the brackets.
        QTest::newRow("a name in brackets") << QStringList{"[x]"} << QStringList{"[x]"};
        QTest::newRow("a name like a list") << QStringList{"[x,a]"} << QStringList{"[x,a]"};
        // The set holds x, a comma and a, so it matches the three names of one such character. It
        // does not match the entry spelled "[x,a]", and split at the comma it would be two broken
        // patterns.
        QTest::newRow("a set with a comma is one pattern")
            << QStringList{"-m", "[x,a]"} << QStringList{",", "a", "x"};
        QTest::newRow("the same after =")
            << QStringList{"--match=[x,a]"} << QStringList{",", "a", "x"};
        // With nothing after it to end a range, the dash stands for itself: the set is "a" and
        // "-".
        QTest::newRow("a dash last in a set") << QStringList{"-m", "[a-]"} << QStringList{"-", "a"};
        QTest::newRow("a dash last in a set, then more")
            << QStringList{"-m", "[a-]x"} << QStringList{"-x", "ax"};
        // The inner brackets belong to the class and the outer ones to the set. Of the names in
        // the archive, a1 alone ends in a digit.
        QTest::newRow("a POSIX class") << QStringList{"-m", "*[[:digit:]]"} << QStringList{"a1"};
        // Chooses names that begin with a capital, a punctuation mark or b. No entry begins with
        // b; the letter is there to show that it may stand beside classes without upsetting them.
        QTest::newRow("classes and a letter in one set")
            << QStringList{"-m", "[[:upper:][:punct:]b]*"}
            << QStringList{",", "-", "-x", "A.TXT", "[x,a]", "[x]"};
        // The "!" turns round the whole set, both classes together. Every name in the archive
        // begins with a letter or a punctuation mark, so nothing is left and the code is 1.
        QTest::newRow("a negated class")
            << QStringList{"-m", "[![:alpha:][:punct:]]*"} << QStringList{};
    }
    void choosingByText() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, files);
        Sandbox box;
        std::vector<Record> records;
        QByteArray data;
        for (const char* name :
             {"ax", "-x", "a-", "a", "-", "x", "[x]", "[x,a]", ",", "a1", "A.TXT"}) {
            // Eleven records end the table at 240. Each entry has one byte, so data.size() is also
            // the number of entries so far, and they lie at 240, 241 and so on. The 11 must follow
            // the number of names.
            records.push_back({name, std::int32_t(20 + 20 * 11 + data.size()), 1});
            data += 'D';
        }
        box.file("a.CDF", archiveOf(records, data));
        const Run run = box.run(QStringList{"extract", "a.CDF", "-o", "out"} + args);
        QCOMPARE(run.code, files.isEmpty() ? 1 : 0);
        QCOMPARE(box.outFiles(), files);
    }

    // Names that differ only in letter case are two files where the folder folds case; here
    // (Linux, a case-sensitive folder) they stay as they are.
    void caseKeptApart() {
        Sandbox box;
        box.file("a.CDF", archiveOf({{"a.txt", 60, 1}, {"A.TXT", 61, 1}}, "12"));
        QCOMPARE(box.run({"extract", "a.CDF", "--all", "-o", "out"}).code, 0);
        QCOMPARE(box.outFiles(), (QStringList{"A.TXT", "a.txt"}));
        // The pattern is matched with regard to case as well: "A.TXT" would be a third line if it
        // were not.
        QCOMPARE(box.run({"list", "a.CDF", "-m", "a*"}).out.count('\n'), 2); // heading and a.txt
    }

    // The same file name twice, an existing file, and --overwrite.
    void sameNames() {
        Sandbox box;
        // Five records end the table at 120, and the digits 1 to 5 tell afterwards which entry a
        // file came from.
        box.file("a.CDF", archiveOf({{"a.txt", 120, 1},
                                     {"a.txt", 121, 1},
                                     {"a", 122, 1},
                                     {"a.txt", 123, 1},
                                     {"a", 124, 1}},
                                    "12345"));
        QCOMPARE(box.run({"extract", "a.CDF", "--all", "-o", "out"}).code, 0);
        // Entries 1, 2 and 4 become a.txt, a (2).txt and a (3).txt, with the number before the
        // extension; entries 3 and 5 become a and a (2). The two names are counted apart.
        QCOMPARE(box.outFiles(), (QStringList{"a", "a (2)", "a (2).txt", "a (3).txt", "a.txt"}));
        // The third file called a.txt is the table's fourth entry, hence "4": numbers follow the
        // order of the table among equal names.
        QCOMPARE(readFile(box.path("out/a (3).txt")), QByteArray("4"));

        box.file("out/a.txt", "mine");
        // Both targets exist now, a.txt as the user's own file and a from the first run. An
        // existing file is refused, not given a number: numbering is for equal names within one
        // run.
        const Run again = box.run({"extract", "a.CDF", "#1", "#3", "-o", "out"});
        QCOMPARE(again.code, 1);
        QVERIFY(again.err.contains("out/a.txt: File exists; not replaced without --overwrite."));
        QCOMPARE(readFile(box.path("out/a.txt")), QByteArray("mine"));
        QCOMPARE(box.run({"extract", "a.CDF", "#1", "-o", "out", "--overwrite"}).code, 0);
        QCOMPARE(readFile(box.path("out/a.txt")), QByteArray("1"));

        // A numbered name handed out stays taken, also for an entry that bears it as its own:
        // with --overwrite the third entry would otherwise replace the second's file.
        Sandbox numbered;
        // Entry 2 takes "a (2)" first. Entry 3 finds its own name taken and becomes "a (2) (2)",
        // so the three entries keep three files.
        numbered.file("a.CDF", archiveOf({{"a", 80, 1}, {"a", 81, 1}, {"a (2)", 82, 1}}, "123"));
        QCOMPARE(numbered.run({"extract", "a.CDF", "--all", "-o", "out", "--overwrite"}).code, 0);
        QCOMPARE(numbered.outFiles(), (QStringList{"a", "a (2)", "a (2) (2)"}));
        QCOMPARE(readFile(numbered.path("out/a (2)")), QByteArray("2"));
        QCOMPARE(readFile(numbered.path("out/a (2) (2)")), QByteArray("3"));
    }

    // Many files, the later ones made while the earlier take their names: those whose names
    // stand taken are refused and the one outside the archive skipped, each in its own line in
    // table order, and all the others are written with their own bytes under their own names.
    void manyWithNamesTaken() {
        Sandbox box;
        std::vector<Record> records;
        QByteArray data;
        const std::int32_t count = 40;
        for (std::int32_t i = 0; i < count; ++i) {
            // Two digits each, so that sorting by name gives the table's order and the lists from
            // outFiles() can be compared with slices of names.
            const QByteArray name = "f" + QByteArray::number(i).rightJustified(2, '0');
            // One lies outside the archive, and is skipped in its turn.
            if (i == 10) {
                // 1 << 30 is 1073741824, far past the end. Nothing is added to data for it, so f11
                // follows directly on f09.
                records.push_back({name, 1 << 30, 3 + i});
                continue;
            }
            // 40 records end the table at 820. Entry i has 3 + i bytes of one letter; letters
            // repeat after 26 entries but lengths do not, so bytes that end up in the wrong file
            // are noticed.
            records.push_back({name, 20 + 20 * count + std::int32_t(data.size()), 3 + i});
            data += QByteArray(3 + i, char('a' + i % 26));
        }
        box.file("a.CDF", archiveOf(records, data));
        box.file("out/f05", "mine");
        // A folder in the way counts as an existing target, just as a file does.
        QVERIFY(QDir(box.path("out")).mkdir("f17"));
        const Run run = box.run({"extract", "a.CDF", "--all", "-o", "out"});
        QCOMPARE(run.code, 1);
        // The order of the lines is part of the check: 5, 10, 17, as in the table, however the
        // files are made. Entry f10 is #11 because entries are counted from 1.
        QCOMPARE(QString::fromUtf8(run.err),
                 "quellbrand-cli: out/f05: File exists; not replaced without --overwrite.\n"
                 "quellbrand-cli: a.CDF: entry #11 \"f10\" skipped: its data lies outside the "
                 "archive (offset 1073741824, size 13)\n"
                 "quellbrand-cli: out/f17: File exists; not replaced without --overwrite.\n");
        QStringList names;
        for (const Record& record : records)
            names << QString::fromLatin1(record.name);
        // f10 is not written, and f17 stays a folder.
        QCOMPARE(box.outFiles(), names.mid(0, 10) + names.mid(11, 6) + names.mid(18));
        QVERIFY(QFileInfo(box.path("out/f17")).isDir());
        QCOMPARE(readFile(box.path("out/f05")), QByteArray("mine"));
        // Entry by entry, the files beside the three obstacles must be whole; one refusal must not
        // disturb its neighbours.
        for (std::int32_t i = 0; i < count; ++i)
            if (i != 5 && i != 10 && i != 17)
                QCOMPARE(readFile(box.path("out/" + names[i])),
                         QByteArray(3 + i, char('a' + i % 26)));
    }

    // A link at a target could lead the bytes anywhere: never followed, never replaced. A hard
    // link is written in place by the save, so its other names would see the bytes too.
    void linksInTheFolder_data() {
        QTest::addColumn<QString>("link"); // where out/gamma points, relative to the sandbox
        QTest::addColumn<bool>("hard");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("message");
        // The target does not exist, so a check that follows the link would report the name as
        // free, and writing would create "outside".
        QTest::newRow("dangling") << "outside" << false << false
                                  << "File exists; not replaced without --overwrite.";
        // --overwrite changes the reason given, not the result: a link is refused even when
        // replacing files is allowed.
        QTest::newRow("dangling, --overwrite")
            << "outside" << false << true << "A symbolic link; not replaced.";
        // Following this link would write an entry's bytes over the very archive they are read
        // from.
        QTest::newRow("to a file, --overwrite")
            << "a.CDF" << false << true << "A symbolic link; not replaced.";
        // A hard link cannot be told from the file by its path; the count of its names gives it
        // away.
        QTest::newRow("hard link, --overwrite")
            << "outside" << true << true << "A file with other hard links; not replaced.";
    }
    void linksInTheFolder() {
        QFETCH(QString, link);
        QFETCH(bool, hard);
        QFETCH(bool, overwrite);
        QFETCH(QString, message);
        Sandbox box;
        box.file("a.CDF", kThree);
        if (hard) {
            box.file(link, "mine");
            QCOMPARE(::link(QFile::encodeName(box.path(link)).constData(),
                            QFile::encodeName(box.path("out/gamma")).constData()),
                     0);
        } else {
            // The target of a symbolic link is resolved from the folder the link is in, which is
            // out/, so "../" is needed to reach the sandbox.
            QVERIFY(QFile::link("../" + link, box.path("out/gamma")));
        }
        const auto before = snapshot(box.path());
        QStringList args{"extract", "a.CDF", "gamma", "-o", "out"};
        if (overwrite)
            args << "--overwrite";
        const Run run = box.run(args);
        QCOMPARE(run.code, 1);
        QCOMPARE(QString::fromUtf8(run.err), "quellbrand-cli: out/gamma: " + message + "\n");
        // Covers the target as well as the link: "outside" must not appear in the dangling case
        // and must still hold "mine" in the hard link case.
        QCOMPARE(snapshot(box.path()), before);
        // The snapshot sees through a link to its target, so that the link itself still stands and
        // points to the same place is checked separately.
        if (!hard)
            QCOMPARE(QFileInfo(box.path("out/gamma")).symLinkTarget(),
                     QFileInfo(box.path(link)).absoluteFilePath());
    }

    // Sends 3 MiB of binary data through a pipe. The values i * 7 run through all 256 bytes before
    // they repeat, as 7 and 256 share no factor, so zeros, line breaks and bytes beyond ASCII are
    // all among them and must arrive unchanged.
    void toStdout() {
        Sandbox box;
        QByteArray data;
        for (int i = 0; i < 3 << 20; ++i)
            data += char(i * 7);
        box.file("a.CDF", archiveOf({{"big", 40, std::int32_t(data.size())}}, data));
        const Run run = box.run({"extract", "a.CDF", "big", "--stdout"});
        QCOMPARE(run.code, 0);
        // Compared before the contents, so that output cut short fails with two numbers that tell
        // how much arrived.
        QCOMPARE(run.out.size(), data.size());
        QVERIFY(run.out == data);
        QCOMPARE(box.outFiles(), QStringList{});
    }

    // Standard output on a full disk, or closed, ends every command with code 2, naming the
    // archive the output was about, in the program's own words.
    void stdoutFails_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("text");
        // a.CDF comes first in each of these, and the test expects that name in the message, for
        // diff too. A command added here must follow suit, and must have something to print, or
        // its output cannot fail.
        const std::vector<std::pair<const char*, QStringList>> commands{
            {"list", {"list", "a.CDF"}},
            {"list json", {"list", "a.CDF", "--format", "json"}},
            {"verify", {"verify", "a.CDF"}},
            {"diff", {"diff", "a.CDF", "b.CDF"}},
            {"extract --stdout", {"extract", "a.CDF", "beta.bin", "--stdout"}},
            {"an edit's report", {"remove", "a.CDF", "gamma", "--dry-run"}}};
        for (const auto& [name, args] : commands) {
            QTest::addRow("%s, full", name) << args << "/dev/full"
                                            << "Disk full";
            QTest::addRow("%s, closed", name)
                << args << QString(Sandbox::kClosed) << "Standard output is closed";
        }
    }
    void stdoutFails() {
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        QFETCH(QString, text);
        // /dev/full refuses each write as if the disk were full, and exists on Linux but not
        // everywhere. The rows with a closed output run regardless.
        if (output == "/dev/full" && !QFile::exists(output))
            QSKIP("this system has no /dev/full");
        Sandbox box;
        box.file("a.CDF", kThree);
        // Has to differ from a.CDF: diff prints nothing for equal archives, and a program that
        // writes nothing would not notice the full disk.
        box.file("b.CDF", packed({{"alpha.txt", "AAAAA"}}));
        const Run run = box.run(args, output);
        QCOMPARE(QString::fromUtf8(run.err), "quellbrand-cli: a.CDF: " + text + ".\n");
        // The failed output outranks the command's own result: diff would otherwise end with 1 for
        // the differences it found.
        QCOMPARE(run.code, 2);
    }

    // Each format on names that need quoting or escaping, control characters among them (C0
    // and the C1 controls that bytes 0x81, 0x90 and 0x9D decode to, which terminals act on).
    void listFormats_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("code");
        // Text is made to be looked at, so control characters become "?" even when it goes to a
        // pipe. Offsets past the end and negative sizes are listed as they stand; judging them is
        // left to verify.
        QTest::newRow("text") << "text" << QStringList{}
                              << QString::fromUtf8("# Name                Size      Offset\n"
                                                   "1 a,b                    1         100\n"
                                                   "2 say \"hi\"               2         101\n"
                                                   "3 €é?x                  -3          -1\n"
                                                   "4 ???                    4         102\n")
                              << 0;
        // Only names with a comma, a quote or a line break are put in quotes, with inner quotes
        // doubled. The control characters pass unchanged, since a program reading the CSV needs
        // the true name.
        QTest::newRow("csv, exact when not on a terminal")
            << "csv" << QStringList{}
            << QString::fromUtf8("index,name,size,offset\n1,\"a,b\",1,100\n"
                                 "2,\"say \"\"hi\"\"\",2,101\n3,€é\x01x,-3,-1\n"
                                 "4,\u0081\u0090\u009d,4,102\n")
            << 0;
        QTest::newRow("json")
            << "json" << QStringList{}
            << QString::fromUtf8("[\n{\"index\":1,\"name\":\"a,b\",\"size\":1,\"offset\":100},\n"
                                 "{\"index\":2,\"name\":\"say \\\"hi\\\"\",\"size\":2,"
                                 "\"offset\":101},\n{\"index\":3,\"name\":\"€é\\u0001x\","
                                 "\"size\":-3,\"offset\":-1},\n{\"index\":4,\"name\":"
                                 "\"\\u0081\\u0090\\u009d\",\"size\":4,\"offset\":102}\n]\n")
            << 0;
        // Still a complete JSON document, so a reader needs no special case; the message and the
        // code of 1 tell that nothing matched.
        QTest::newRow("json, none matching") << "json" << QStringList{"--match", "zzz"} << "[]\n"
                                             << 1;
        // The euro sign is typed as three UTF-8 bytes but stored as the single byte 0x80. They
        // meet only if the pattern is matched with the decoded name.
        QTest::newRow("csv, matching by the decoded name")
            << "csv" << QStringList{"--match", "€*"}
            << QString::fromUtf8("index,name,size,offset\n3,€é\x01x,-3,-1\n") << 0;
    }
    void listFormats() {
        QFETCH(QString, format);
        QFETCH(QStringList, extra);
        QFETCH(QString, output);
        QFETCH(int, code);
        Sandbox box;
        box.file("a.CDF", kFormatNames);
        const Run run = box.run(QStringList{"list", "a.CDF", "--format", format} + extra);
        QCOMPARE(run.code, code);
        QCOMPARE(QString::fromUtf8(run.out), output);
        // A message goes with code 1 and silence with 0, in both directions.
        QCOMPARE(run.err.isEmpty(), code == 0);
    }

    // CSV on a terminal: a name could retitle it or worse, so control characters show as '?'.
    void csvOnATerminal() {
        // The slave end plays the terminal that the program writes to, and the test reads what
        // would be shown from the master end.
        int master = -1, slave = -1;
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios raw {};
        QCOMPARE(::tcgetattr(slave, &raw), 0);
        // A terminal by default turns each line feed into carriage return and line feed, which
        // would spoil the comparison with the expected text.
        raw.c_oflag &= ~tcflag_t(OPOST); // "\n" as written, not "\r\n"
        QCOMPARE(::tcsetattr(slave, TCSANOW, &raw), 0);
        const QString terminal = QString::fromLocal8Bit(::ptsname(master));
        Sandbox box;
        box.file("a.CDF", kFormatNames);
        // Nothing reads the master while the program runs, so the listing has to fit the
        // terminal's buffer. A much longer one would block the program until the timeout.
        const Run run = box.run({"list", "a.CDF", "--format", "csv"}, terminal);
        ::close(slave);
        QByteArray shown;
        char piece[4096];
        // Ends when read() returns 0 or an error, which it does once the text is drained and no
        // slave is open. That is why the test closes its own slave first: with it open, the last
        // read would wait for ever.
        for (ssize_t n; (n = ::read(master, piece, sizeof piece)) > 0;)
            shown.append(piece, int(n));
        ::close(master);
        QCOMPARE(run.code, 0);
        // Same quoting as in CSV through a pipe; the difference is the "?" for each of the four
        // control characters.
        QCOMPARE(QString::fromUtf8(shown),
                 QString::fromUtf8("index,name,size,offset\n1,\"a,b\",1,100\n"
                                   "2,\"say \"\"hi\"\"\",2,101\n3,€é?x,-3,-1\n4,???,4,102\n"));
    }

    // A line break in a name stays inside its quoted field: one row per entry.
    void csvLineBreaks() {
        Sandbox box;
        box.file("a.CDF", archiveOf({{"a\nb", 100, 1}, {"c\rd", 101, 2}}, ""));
        const Run run = box.run({"list", "a.CDF", "--format", "csv"});
        QCOMPARE(run.code, 0);
        // A carriage return alone calls for quotes just as a line feed does, as some readers take
        // either for the end of a row.
        QCOMPARE(run.out,
                 QByteArray("index,name,size,offset\n1,\"a\nb\",1,100\n2,\"c\rd\",2,101\n"));
    }

    // A table of many pieces, listed in every format, every line as each format writes it:
    // names of every kind (plain, beyond ASCII, to be quoted or escaped, with controls), and
    // sizes and offsets at the edges of their column and of their 32-bit range. The index column
    // is as wide as the count needs. A table cut short lists every complete record.
    void longListings_data() {
        // The rows are three table states for each format, then a few counts that change the width
        // of the index column.
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("present"); // records in the file
        for (const char* format : {"text", "csv", "json"}) {
            QTest::addRow("%s, many pieces", format) << format << 40000 << 40000;
            // The header says 40000 but fewer records follow. Those present must all be listed,
            // and the code becomes 1.
            QTest::addRow("%s, cut short in the last piece", format) << format << 40000 << 39001;
            QTest::addRow("%s, cut short at a piece's end", format) << format << 40000 << 32768;
        }
        // More pieces than are listed at once, so that their memory is used again.
        QTest::newRow("text, many more pieces") << "text" << 163843 << 163843;
        // 9, 10 and 100 need one, two and three digits for the index, so heading and rows must
        // shift together at each step.
        QTest::newRow("text, nine") << "text" << 9 << 9;
        QTest::newRow("text, ten") << "text" << 10 << 10;
        QTest::newRow("text, a hundred") << "text" << 100 << 100;
        QTest::newRow("json, one") << "json" << 1 << 1;
    }
    void longListings() {
        QFETCH(QString, format);
        QFETCH(int, count);
        QFETCH(int, present);
        // Each name as the table holds it, then as text, CSV and JSON show it.
        struct Name {
            QByteArray bytes;
            // An empty QString here is a null one and means that the format shows the same as
            // text, in JSON with plain quotes around it. The test asks isNull() for this, so a
            // name really shown as empty would need a non-null value.
            QString text, csv, json;
        };
        // Gives the same name for the same i, so the archive and the expected listing can be built
        // in two separate loops. The kinds take turns every nine entries; the number in the name
        // makes a swapped line visible.
        const auto nameOf = [](int i) -> Name {
            // Keeps the number to five digits. The longest name with it, say "99999", then has 11
            // bytes and fits the 12 of a record.
            const QByteArray n = QByteArray::number(i % 100000);
            const QString s = QString::number(i % 100000);
            switch (i % 9) {
            case 0:
                // One letter, seven digits and ".dat" make exactly 12 bytes, so the name fills
                // both the record's field and the text column.
                return {"e" + QByteArray::number(i).rightJustified(7, '0') + ".dat",
                        "e" + QString::number(i).rightJustified(7, '0') + ".dat",
                        {},
                        {}};
            case 1:
                return {"\xe9t\xe9" + n, QString::fromUtf8("été") + s, {}, {}};
            case 2:
                return {"a,b" + n, "a,b" + s, "\"a,b" + s + "\"", {}};
            case 3:
                return {"say \"" + n + "\"", "say \"" + s + "\"", "\"say \"\"" + s + "\"\"\"",
                        "\"say \\\"" + s + "\\\"\""};
            case 4:
                return {"back\\" + n, "back\\" + s, {}, "\"back\\\\" + s + "\""};
            case 5:
                return {"x\x01y" + n, "x?y" + s, QString("x\x01y") + s, "\"x\\u0001y" + s + "\""};
            // One name, three treatments of the same control byte: "?" in text, the byte itself in
            // CSV, which goes to a pipe here, and an escape in JSON.
            case 6:
                return {"\x7f" + n, "?" + s, QString("\x7f") + s, "\"\\u007f" + s + "\""};
            case 7:
                return {"\x81" + n, "?" + s, QString(QChar(0x81)) + s, "\"\\u0081" + s + "\""};
            default:
                return {"abcdefghijkl", "abcdefghijkl", {}, {}};
            }
        };
        // The smallest value, -2147483648, takes 11 characters and fills its column completely.
        // Around it stand the values where the number of digits or the sign changes.
        const std::int32_t edges[] = {std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(),
                                      0,
                                      -1,
                                      9,
                                      10,
                                      999999999,
                                      1000000000,
                                      -999999999,
                                      -1000000000,
                                      12345};
        const int kEdges = int(sizeof edges / sizeof edges[0]);
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, count);
        for (int i = 1; i <= present; ++i) {
            const QByteArray name = nameOf(i).bytes;
            // The offset steps through the 11 values, and the size runs one further ahead after
            // each round, so 121 records in a row bring every pair together. For i = 12 the offset
            // is edges[1], the largest value, and the size edges[(1 + 12) % 11], which is 0.
            qb::appendRecord(bytes, std::string_view(name.constData(), std::size_t(name.size())),
                             edges[i % kEdges], edges[(i / kEdges + i) % kEdges]);
        }
        // Seven of a record's twenty bytes: too few to be listed, but enough that the file does
        // not end neatly after a record.
        bytes.resize(bytes.size() + (present < count ? 7 : 0), 0); // part of one more record

        // Taken from the count in the header, not from the records present, so a table cut short
        // keeps the width that its full count asks for.
        const auto width = int(QString::number(count).size());
        QString expected;
        if (format == "text")
            expected = QString(width - 1, ' ') + "# Name                Size      Offset\n";
        else if (format == "csv")
            expected = "index,name,size,offset\n";
        else
            expected = "[";
        // Must use the same expressions for offset and size as the loop that wrote the records.
        for (int i = 1; i <= present; ++i) {
            const Name name = nameOf(i);
            const QString size = QString::number(edges[(i / kEdges + i) % kEdges]);
            const QString offset = QString::number(edges[i % kEdges]);
            if (format == "text")
                expected += QString::number(i).rightJustified(width) + " " +
                            name.text.leftJustified(12) + " " + size.rightJustified(11) + " " +
                            offset.rightJustified(11) + "\n";
            else if (format == "csv")
                expected += QString::number(i) + "," + (name.csv.isNull() ? name.text : name.csv) +
                            "," + size + "," + offset + "\n";
            else
                expected +=
                    QString(i == 1 ? "\n" : ",\n") + "{\"index\":" + QString::number(i) +
                    ",\"name\":" + (name.json.isNull() ? "\"" + name.text + "\"" : name.json) +
                    ",\"size\":" + size + ",\"offset\":" + offset + "}";
        }
        if (format == "json")
            expected += "\n]\n";

        Sandbox box;
        box.file("a.CDF", toBytes(bytes));
        const Run run = box.run({"list", "a.CDF", "--format", format});
        QCOMPARE(run.code, present < count ? 1 : 0);
        QCOMPARE(QString::fromUtf8(run.err),
                 present < count ? "quellbrand-cli: a.CDF: Read beyond end of file.\n" : "");
        const QStringList got = QString::fromUtf8(run.out).split('\n');
        const QStringList want = expected.split('\n');
        // Stops at the first line that differs and prints just that pair; comparing the texts
        // whole would bury it among up to 163843 lines.
        for (int line = 0; line < std::min(got.size(), want.size()); ++line)
            if (got[line] != want[line])
                QFAIL(qPrintable(QString("line %1: \"%2\", not \"%3\"")
                                     .arg(line + 1)
                                     .arg(got[line], want[line])));
        // The loop ends with the shorter list, so missing or extra lines at the end show only
        // here.
        QCOMPARE(got.size(), want.size());
    }

    // verify: each finding, with the entry it names.
    void verify_data() {
        QTest::addColumn<QByteArray>("archive");
        // Entries are counted from 1; index 0 stands for the table as a whole. The optional third
        // part is the other entry involved.
        QTest::addColumn<QStringList>("findings"); // "index:check[:other]"
        QTest::newRow("clean") << kThree << QStringList{};
        QTest::newRow("negative offset and size")
            << archiveOf({{"a", -1, 0}, {"b", 60, -2}}, "")
            << QStringList{"1:negative-offset", "2:negative-size"};
        // 40 + 3 is 43, but the file ends at 42.
        QTest::newRow("past the end")
            << archiveOf({{"a", 40, 3}}, "ab") << QStringList{"1:past-end"};
        // Two records end the table at 60, so the byte at 39 lies in it. The second entry starts
        // at 0 but has no bytes, so it covers nothing and is not reported.
        QTest::newRow("over the table")
            << archiveOf({{"a", 39, 1}, {"b", 0, 0}}, "xy") << QStringList{"1:over-table"};
        // a covers 120 to 130 and so meets b and c. d starts at 130, where a has just ended, and
        // meets c, which covers 128 to 132. e is empty and meets nothing.
        QTest::newRow("overlaps, each named with the one it meets")
            << archiveOf(
                   {{"a", 120, 10}, {"b", 125, 2}, {"c", 128, 4}, {"d", 130, 1}, {"e", 132, 0}},
                   QByteArray(20, 'x'))
            << QStringList{"2:overlap:1", "3:overlap:1", "4:overlap:3"};
        // The slash makes "a/b" unfit as a file name, at both its places. A duplicate names the
        // earlier entry: 3 points to 1 and 4 to 2. All four are empty, so their place within the
        // table is no finding.
        QTest::newRow("duplicates and unfit names")
            << archiveOf({{"a/b", 80, 0}, {"x", 80, 0}, {"a/b", 80, 0}, {"x\0junk", 80, 0}}, "")
            << QStringList{"1:unfit-name", "3:unfit-name", "3:duplicate-name:1",
                           "4:duplicate-name:2"};
        // 50 bytes hold the header, one record and half of another. The whole one points at 80,
        // past the end, and is reported beside the cut.
        QTest::newRow("table cut short")
            << kThree.left(50) << QStringList{"0:table-cut-short", "1:past-end"};
        // With the low byte first, FE FF FF FF is -2.
        QTest::newRow("negative count")
            << archiveOf({}, {}, -1).replace(12, 4, QByteArray("\xfe\xff\xff\xff", 4))
            << QStringList{"0:negative-count"};
    }
    void verify() {
        QFETCH(QByteArray, archive);
        QFETCH(QStringList, findings);
        Sandbox box;
        box.file("a.CDF", archive);
        const Run run = box.run({"verify", "a.CDF", "--format", "json"});
        QCOMPARE(run.code, findings.isEmpty() ? 0 : 1);
        const QJsonObject report = QJsonDocument::fromJson(run.out).object();
        const QJsonArray array = report["findings"].toArray();
        // The default is true, so a report without the field fails as well as one that was cut
        // off.
        QCOMPARE(report["cutOff"].toBool(true), false);
        QStringList seen;
        for (const QJsonValue& value : array) {
            const QJsonObject o = value.toObject();
            QString one = QString::number(o["index"].toInt()) + ":" + o["check"].toString();
            if (o.contains("other"))
                one += ":" + QString::number(o["other"].toInt());
            seen << one;
        }
        // Both lists are sorted as text, so a row may name its findings in any order and the order
        // verify reports them in is not tested.
        std::sort(seen.begin(), seen.end());
        std::sort(findings.begin(), findings.end());
        QCOMPARE(seen, findings);
        // A second run without --format: the plain report must agree with the JSON one on the
        // code, the number of findings and the number of entries.
        const Run text = box.run({"verify", "a.CDF"});
        QCOMPARE(text.code, run.code);
        QVERIFY(text.out.contains(QByteArray::number(array.size()) +
                                  (array.size() == 1 ? " finding in " : " findings in ")));
        // One line for each finding and one for the summary; a finding that broke over two lines
        // would fail.
        QCOMPARE(text.out.count('\n'), array.size() + 1);
        // The default of -1 turns a missing "entries" field into a text that the summary cannot
        // end with.
        const QByteArray entries = " in " + QByteArray::number(report["entries"].toInt(-1)) +
                                   (report["entries"].toInt() == 1 ? " entry\n" : " entries\n");
        QVERIFY2(text.out.endsWith(entries), text.out.constData());
    }

    // diff: added, removed, changed in size or content, names repeated.
    void diff_data() {
        QTest::addColumn<QByteArray>("older");
        QTest::addColumn<QByteArray>("newer");
        QTest::addColumn<QString>("changes");
        // The same three entries in another order: entries are paired by name, so a new position
        // alone is no change.
        QTest::newRow("same") << kThree << packed({itemOf(kGamma), itemOf(kAlpha), itemOf(kBeta)})
                              << "";
        QTest::newRow("content and size")
            << kThree << packed({{"alpha.txt", "AAAAB"}, {"beta.bin", "BB"}, itemOf(kGamma)})
            << "changed  #1 -> #1 \"alpha.txt\" 5 bytes, other content\n"
               "changed  #2 -> #2 \"beta.bin\" 7 -> 2 bytes\n";
        // delta stands where beta.bin was, yet they are not taken for one changed entry, as their
        // names differ. Removed entries come before added ones.
        QTest::newRow("added and removed")
            << kThree << packed({itemOf(kAlpha), {"delta", "D"}, itemOf(kGamma)})
            << "removed  #2 \"beta.bin\" 7 bytes\nadded    #2 \"delta\" 1 byte\n";
        // The explicit length of 4 keeps the bytes after the zero in the name. They differ between
        // the archives, yet the two entries count as the same "x".
        QTest::newRow("names equal up to their first zero byte")
            << packed({{QByteArray("x\0aa", 4), "1"}, {"y", "2"}})
            << packed({{QByteArray("x\0bb", 4), "1"}, {"y", "3"}})
            << "changed  #2 -> #2 \"y\" 1 byte, other content\n";
        // The first x is paired with the first and the second with the second; the third has no
        // partner and is added.
        QTest::newRow("repeated names by their order")
            << packed({{"x", "1"}, {"x", "2"}}) << packed({{"x", "1"}, {"x", "3"}, {"x", "4"}})
            << "changed  #2 -> #2 \"x\" 1 byte, other content\nadded    #3 \"x\" 1 byte\n";
    }
    void diff() {
        QFETCH(QByteArray, older);
        QFETCH(QByteArray, newer);
        QFETCH(QString, changes);
        Sandbox box;
        box.file("old.CDF", older);
        box.file("new.CDF", newer);
        const Run run = box.run({"diff", "old.CDF", "new.CDF", "--extract-changed", "out"});
        QCOMPARE(QString::fromUtf8(run.out), changes);
        QCOMPARE(run.code, changes.isEmpty() ? 0 : 1);
        // Changed and added entries have bytes in the newer archive and so are written to out/; a
        // removed one has none. The words are counted in the expected text, so no entry name in
        // the rows may contain them.
        const int written = int(changes.count("changed") + changes.count("added"));
        QCOMPARE(box.outFiles().size(), written);
    }

    void diffJson() {
        Sandbox box;
        box.file("old.CDF", kThree);
        box.file("new.CDF", packed({itemOf(kAlpha), {"beta.bin", "B"}}));
        const Run run = box.run({"diff", "old.CDF", "new.CDF", "--format", "json"});
        QCOMPARE(run.code, 1);
        const QJsonArray array = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(array.size(), 2);
        QCOMPARE(array[0]["change"].toString(), QString("changed"));
        QCOMPARE(array[0]["new"]["size"].toInt(), 1);
        QCOMPARE(array[0]["old"]["size"].toInt(), 7);
        // Each side's hash, as the patches write them: XXH3-64 of the entry's bytes, in hex.
        const auto hashOf = [&](const char* archive, int index) {
            qb::CheckedFile file;
            file.bind(box.path(archive).toStdString());
            file.openForReading();
            const qb::EntryRecord record = qb::readWholeTable(file).records[std::size_t(index)];
            return QString::fromStdString(
                qb::hashText(qb::hashRange(file, record.offset, record.size)));
        };
        QCOMPARE(array[0]["old"]["hash"].toString(), hashOf("old.CDF", 1));
        QCOMPARE(array[0]["new"]["hash"].toString(), hashOf("new.CDF", 1));
        // Guards the two checks before it: if the hash were the same for any input, they would
        // pass without saying anything.
        QVERIFY(hashOf("old.CDF", 1) != hashOf("new.CDF", 1));
        // An entry on one side only has nothing to be compared with, and its hash is left out.
        QVERIFY(!array[1]["old"].toObject().contains("hash"));
        QCOMPARE(array[1]["change"].toString(), QString("removed"));
        QCOMPARE(array[1]["old"]["index"].toInt(), 3);
    }

    // replace: the one entry chosen gets the file's bytes, or nothing changes at all.
    void replace_data() {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("replacement"); // written to r.bin; empty: no r.bin
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("after"); // the archive afterwards; empty: unchanged
        // Two entries of one name, "ab" at 60 and "cd" at 62, for the cases where the name alone
        // does not decide.
        const QByteArray dup = archiveOf({{"x", 60, 2}, {"x", 62, 2}}, "abcd");
        QTest::newRow("shorter, by name") << kThree << "beta.bin" << QByteArray("zz") << 0 << ""
                                          << fixtures::sampleWith(kBeta, "zz");
        // The index settles which x is meant. The replacement has the old size, so the table stays
        // as it is and only the last two bytes change.
        QTest::newRow("exactly, by index") << dup << "#2" << QByteArray("YZ") << 0 << ""
                                           << archiveOf({{"x", 60, 2}, {"x", 62, 2}}, "abYZ");
        // Without --grow an entry's size is the limit: four bytes for three are refused, not cut
        // to fit.
        QTest::newRow("longer") << kThree << "gamma" << QByteArray("1234") << 2
                                << "quellbrand-cli: a.CDF: Replacement of 4 bytes does not fit the "
                                   "entry of 3 bytes.\n"
                                << QByteArray();
        // extract would take both entries; an edit must hit exactly one, so it refuses to guess.
        QTest::newRow("a name of two entries")
            << dup << "x" << QByteArray("1") << 2
            << "quellbrand-cli: a.CDF: \"x\" names 2 entries; choose one by #N.\n"
            << QByteArray();
        QTest::newRow("no such entry") << kThree << "delta" << QByteArray("1") << 2
                                       << "quellbrand-cli: a.CDF: No entry \"delta\"\n"
                                       << QByteArray();
        QTest::newRow("missing file")
            << kThree << "gamma" << QByteArray() << 2 << "quellbrand-cli: r.bin: File not found.\n"
            << QByteArray();
        // The entry would end at 45 in a file of 43 bytes. One byte would fit what is there, but
        // an entry that is not whole is not written to.
        QTest::newRow("entry past the end")
            << archiveOf({{"x", 40, 5}}, "abc") << "x" << QByteArray("1") << 2
            << "quellbrand-cli: a.CDF: The entry lies outside the archive.\n"
            << QByteArray();
        // One record ends the table at 40, and the entry starts at 30. Writing to it would change
        // the entry's own record.
        QTest::newRow("entry over the table")
            << archiveOf({{"x", 30, 5}}, "abc") << "x" << QByteArray("1") << 2
            << "quellbrand-cli: a.CDF: The entry overlaps the archive's header or entry table.\n"
            << QByteArray();
    }
    void replace() {
        QFETCH(QByteArray, archive);
        QFETCH(QString, entry);
        QFETCH(QByteArray, replacement);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QByteArray, after);
        Sandbox box;
        box.file("a.CDF", archive);
        if (!replacement.isEmpty())
            box.file("r.bin", replacement);
        const Run run = box.run({"replace", "a.CDF", entry, "r.bin"});
        QCOMPARE(run.code, code);
        QCOMPARE(QString::fromUtf8(run.err), message);
        // An empty "after" stands for the original bytes: every refused edit must leave the
        // archive as it was, byte for byte.
        QCOMPARE(readFile(box.path("a.CDF")), after.isEmpty() ? archive : after);
        // The report must appear on success and must not appear after a failure.
        QCOMPARE(run.out.startsWith("replaced #"), code == 0);
    }

    // The replacement is the archive under another name. The link has to be seen through, as
    // comparing the two paths as text would find them different.
    void replaceItself() {
        Sandbox box;
        box.file("a.CDF", kThree);
        QVERIFY(QFile::link(box.path("a.CDF"), box.path("link.CDF")));
        const Run run = box.run({"replace", "a.CDF", "gamma", "link.CDF"});
        QCOMPARE(run.code, 2);
        QCOMPARE(
            run.err,
            QByteArray("quellbrand-cli: a.CDF: Cannot replace an entry with the open archive.\n"));
        QCOMPARE(readFile(box.path("a.CDF")), kThree);
    }

    // Every "$ " line of the README, in order, in one scratch folder that holds a copy of
    // samples/, through the shell with quellbrand-cli on the PATH: what it prints (output and
    // messages as a terminal shows them) is the block of lines shown under it.
    void readmeExamples() {
        QFile readme(QStringLiteral(QUELLBRAND_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        struct Example {
            QString command;
            QString output;
        };
        std::vector<Example> examples;
        // fenced is true between a pair of ``` lines; collecting is true while lines still belong
        // to the output of the last command.
        bool fenced = false, collecting = false;
        for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n')) {
            if (line.startsWith("```")) {
                fenced = !fenced;
                collecting = false;
                continue;
            }
            // Markdown has two forms of code block, fenced and indented by four spaces, and both
            // count. The indent is cut off before the text is compared.
            const bool inBlock = fenced || line.startsWith("    ");
            const QString text = fenced ? line : line.mid(4);
            if (inBlock && text.startsWith("$ ")) {
                examples.push_back({text.mid(2), {}});
                collecting = true;
            } else if (inBlock && collecting) {
                // Inside a fence an empty line is part of the output. In an indented block it ends
                // the output, unless it carries the four spaces itself.
                examples.back().output += text + "\n";
            } else {
                collecting = false;
            }
        }
        // A README whose blocks are no longer recognised would give no examples and pass without
        // running anything; this makes that fail.
        QVERIFY(examples.size() >= 20);

        Sandbox box;
        const QDir samples(QStringLiteral(QUELLBRAND_SOURCE_DIR "/samples"));
        QVERIFY(QDir(box.path()).mkdir("samples"));
        for (const QString& name : samples.entryList(QDir::Files))
            QVERIFY(QFile::copy(samples.filePath(name), box.path("samples/" + name)));
        QVERIFY(QDir(box.path("out")).removeRecursively()); // the README makes its own
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The folder goes to the front, so the program just built is found before one installed on
        // the system.
        environment.insert("PATH", QFileInfo(QStringLiteral(QUELLBRAND_CLI)).absolutePath() + ":" +
                                       environment.value("PATH"));
        // One folder for all and no cleaning in between: a later example may use files that an
        // earlier one made, so the order in the README counts.
        for (const Example& example : examples) {
            QProcess shell;
            shell.setWorkingDirectory(box.path());
            shell.setProcessEnvironment(environment);
            // Puts messages and output into one stream, in the order they are written, as a reader
            // would see them.
            shell.setProcessChannelMode(QProcess::MergedChannels);
            shell.start("/bin/sh", {"-c", example.command});
            QVERIFY(shell.waitForFinished(60000));
            const QString shown = QString::fromUtf8(shell.readAll());
            QVERIFY2(shown == example.output,
                     qPrintable("$ " + example.command + "\nprinted:\n" + shown +
                                "the README shows:\n" + example.output));
        }
    }

    void helpAndVersion_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("version") << QStringList{"--version"}
                                 << "quellbrand-cli " QUELLBRAND_VERSION;
        QTest::newRow("-V") << QStringList{"-V"} << "quellbrand-cli " QUELLBRAND_VERSION;
        QTest::newRow("help") << QStringList{"--help"} << "Commands:\n  list ";
        // Started with nothing, the short help, as 7z and unzip do.
        QTest::newRow("no arguments") << QStringList{} << "Usage: quellbrand-cli [OPTIONS] COMMAND";
        QTest::newRow("help command") << QStringList{"help"} << "Commands:\n  list ";
        QTest::newRow("help extract")
            << QStringList{"help", "extract"}
            << "Usage: quellbrand-cli extract [OPTIONS] ARCHIVE [ENTRY...]";
        // GNU's layout: short and long names apart, a long one alone under the long ones.
        QTest::newRow("GNU layout") << QStringList{"extract", "--help"}
                                    << "\n  -h, --help   |\n      --overwrite   |\n  -v, --verbose";
        for (const char* command : {"list", "extract", "replace", "verify", "diff"})
            QTest::newRow(command) << QStringList{command, "--help"} << "Usage:";
    }
    void helpAndVersion() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        Sandbox box;
        const Run run = box.run(args);
        QCOMPARE(run.code, 0);
        // Each part must occur somewhere in the output; their order is not checked.
        for (const QString& part : says.split("   |"))
            QVERIFY2(run.out.contains(part.toUtf8()), run.out.constData());
        // Help that was asked for is a result: it goes to standard output, with code 0.
        QCOMPARE(run.err, QByteArray());
    }

    // "-" as ARCHIVE: standard input, kept for the reading commands and named "-" in their
    // messages; an archive to change cannot be standard input, nor an entry added from it go
    // without a name.
    void standardInput_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        // The offsets show how the sample is laid out: 80, then 80 + 5, then 85 + 7.
        QTest::newRow("list") << QStringList{"list", "-", "--format", "csv"} << kThree << 0
                              << QByteArray("index,name,size,offset\n1,alpha.txt,5,80\n"
                                            "2,beta.bin,7,85\n3,gamma,3,92\n")
                              << QByteArray();
        QTest::newRow("verify") << QStringList{"verify", "-"} << kThree << 0
                                << QByteArray("0 findings in 3 entries\n") << QByteArray();
        // One side from standard input, the other from the file with the same bytes, so there is
        // nothing to print.
        QTest::newRow("diff") << QStringList{"diff", "-", "a.CDF"} << kThree << 0 << QByteArray()
                              << QByteArray();
        QTest::newRow("extract --stdout")
            << QStringList{"extract", "-", "gamma", "--stdout"} << kThree << 0
            << fixtures::kGamma.bytes() << QByteArray();
        QTest::newRow("cut short")
            << QStringList{"list", "-"} << kThree.left(13) << 2 << QByteArray()
            << QByteArray("quellbrand-cli: -: Read beyond end of file.\n");
        // Empty input is an archive cut short before its header and gets the same message as one
        // that ends within it.
        QTest::newRow("nothing") << QStringList{"verify", "-"} << QByteArray() << 2 << QByteArray()
                                 << QByteArray("quellbrand-cli: -: Read beyond end of file.\n");
        QTest::newRow("to change")
            << QStringList{"compact", "-"} << kThree << 2 << QByteArray()
            << QByteArray("quellbrand-cli: -: Standard input can be read, not changed; give the "
                          "archive's path.\n");
        // An entry normally takes its name from the file, and "-" has none to offer. The archive
        // must be left unchanged.
        QTest::newRow("add without a name")
            << QStringList{"add", "a.CDF", "-"} << QByteArray("x") << 2 << QByteArray()
            << QByteArray("quellbrand-cli: add: Standard input has no name to give the entry; "
                          "give one with --name.\n");
    }
    void standardInput() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        Sandbox box;
        box.file("a.CDF", kThree);
        const Run run = box.run(args, {}, input);
        // Compared before the code, so that a failing row first shows what the program said.
        QCOMPARE(run.err, err);
        QCOMPARE(run.out, out);
        QCOMPARE(run.code, code);
        // Holds for all rows: the commands that read leave the archive alone, and the edits here
        // are refused.
        QCOMPARE(readFile(box.path("a.CDF")), kThree);
    }

    // help with a command it does not know is a usage error.
    void helpUnknown() {
        Sandbox box;
        const Run run = box.run({"help", "nope"});
        QCOMPARE(run.code, 2);
        // Without the line that points to --help, which other unknown commands get.
        QCOMPARE(run.err, QByteArray("quellbrand-cli: Unknown command nope.\n"));
    }

    // -v names each file written, as a result; -q silences only what is neither a result nor
    // an error.
    void verboseAndQuiet() {
        Sandbox box;
        box.file("a.CDF", kThree);
        // Both options at once: -q does not cancel the names that -v asks for, since they count as
        // a result.
        const Run verbose = box.run({"extract", "a.CDF", "--all", "-o", "out", "-v", "-q"});
        QCOMPARE(verbose.code, 0);
        QCOMPARE(verbose.out, QByteArray("out/alpha.txt\nout/beta.bin\nout/gamma\n"));
        QCOMPARE(verbose.err, QByteArray());
        // The three files are there from the first run, so each is refused with a line of its own.
        // -v names files written, and none were, so standard output stays empty.
        const Run skipped = box.run({"unpack", "a.CDF", "-o", "out", "--verbose", "-q"});
        QCOMPARE(skipped.code, 1); // the files exist: errors, said even with -q
        QCOMPARE(skipped.out, QByteArray());
        QCOMPARE(skipped.err.count('\n'), 3);
        box.file("b.CDF", packed({itemOf(kAlpha)}));
        // The note about the recorded steps goes to standard error. It is neither a result nor an
        // error, which makes it the thing that -q takes away in the next run.
        const Run noisy = box.run({"diff", "a.CDF", "b.CDF", "--patch", "p.json"});
        QVERIFY2(noisy.err.contains("steps recorded"), noisy.err.constData());
        const Run quiet = box.run({"diff", "a.CDF", "b.CDF", "--patch", "q.json", "-q"});
        // The archives still differ, so the code is 1: -q changes what is said, not the result.
        QCOMPARE(quiet.code, 1);
        QCOMPARE(quiet.out, noisy.out);
        QCOMPARE(quiet.err, QByteArray());
    }
};

QTEST_MAIN(TestCli)
#include "test_cli.moc"
