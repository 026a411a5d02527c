// The editing commands' byte work: what each one leaves in the archive and its backups, the
// refusals that come before any write, a failure at every write, sync, link and rename, and
// random command sequences checked against a model.

#include "archive/checked_file.h"
#include "archive/diff.h"
#include "archive/edit.h"
#include "archive/failure.h"
#include "archive/patch.h"
#include "faulty_host.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <limits>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

using namespace fixtures;
using Op = FaultyHost::Op;

namespace {

// Turns a path into the UTF-8 std::string that the qb functions are given; the Qt helpers around
// them keep using the QString itself.
std::string str(const QString& path) {
    return path.toStdString();
}

// An archive of items with data contiguous behind the table, under a given prefix and reserved
// word, and optionally a hole of unused bytes before the data.
QByteArray archiveOf(const Items& items, const char* prefix = "QB-PREFIX",
                     std::int32_t reserved = 77, int hole = 0) {
    // Builds the archive the way the tests expect a rebuild to leave it, so one helper serves both
    // as input and as expected output: with no hole, the result is compared byte for byte with
    // what a command wrote.
    std::vector<std::uint8_t> out;
    const auto count = std::int32_t(items.size());
    qb::appendHeader(out, count, prefix, reserved);
    // The first data byte lies behind the header, the records and the hole. With a 20-byte header,
    // 20-byte records, three items and a hole of 4 that is 20 + 60 + 4 = 84. Offsets are 32-bit
    // here, so the items together must stay under 2 GiB.
    std::int32_t offset = std::int32_t(qb::kHeaderSize + qb::kRecordSize * count) + hole;
    for (const Item& item : items) {
        qb::appendRecord(out, item.name.toStdString(), offset, std::int32_t(item.data.size()));
        offset += std::int32_t(item.data.size());
    }
    // The filler goes in after the last record and before any data, or the offsets computed above
    // would point 'hole' bytes too far. It is 0xEE and not zero, so a hole that survives a rebuild
    // shows in a comparison. With a hole of 0 this changes nothing.
    out.resize(out.size() + std::size_t(hole), 0xEE);
    for (const Item& item : items)
        out.insert(out.end(), item.data.begin(), item.data.end());
    return toBytes(out);
}

// The order here is the table order the commands count in: removing kBeta.row must take out
// kThree[1], and the expected lists below are put together from these indexes.
const Items kThree = {itemOf(kAlpha), itemOf(kBeta), itemOf(kGamma)};

// Files in the folder other than the ones named: temporary files a command left behind.
QStringList strays(const QString& folder, const QStringList& expected) {
    // Hidden files are listed too, so a temporary file with a leading dot is found. Subfolders are
    // not listed, so the folders the pack and patch tests make do not count.
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Taking out a name that is not there does nothing. A caller may therefore name files that
    // merely may exist, and has to check separately for one that must exist.
    for (const QString& name : expected)
        found.removeAll(name);
    return found;
}

// How many calls of each of ops action makes.
std::map<Op, int> callsOf(std::initializer_list<Op> ops, const std::function<void()>& action) {
    // The host is not handed to the action: it takes effect by being alive while the action runs.
    // Nothing is added to it, so the action does its real work on the disk and has to be undone
    // before a next run.
    FaultyHost counting;
    action();
    std::map<Op, int> counts;
    // An op that was asked about gets an entry even when it was not called, so at() works on the
    // result, and a count of 0 gives eachCall no rounds for it.
    for (Op op : ops)
        counts[op] = counting.calls(op);
    return counts;
}

// Runs step for each call counted, with a full disk at that call and where naming it; stops at
// the first step whose checks fail.
void eachCall(const std::map<Op, int>& counts,
              const std::function<void(const FaultyHost::Fault&, const QString& where)>& step) {
    // A call number k means that k calls pass and the next one fails: 3 writes give k = 0, 1 and
    // 2. A failed QVERIFY inside a step returns from that step alone, so the loop asks Qt whether
    // the test has failed. The fault goes on failing from there unless the step adds once().
    for (const auto& [op, count] : counts)
        for (int k = 0; k < count && !QTest::currentTestFailed(); ++k)
            step(FaultyHost::fail(op, qb::io::DiskFull).after(k),
                 QStringLiteral("%1, call %2").arg(nameOf(op)).arg(k));
}

} // namespace
// Lets a command be a column of a data table. It has to stand outside any namespace or class, and
// before the first addColumn or QFETCH that uses the type; Command in the class below is another
// name for the same type.
Q_DECLARE_METATYPE(std::function<qb::EditReport(const qb::EditOptions&)>)

class TestEdit : public QObject {
    Q_OBJECT

    Scratch m_dir;
    // The one archive path the commands and most tests share. The path is set once for the whole
    // run, while init writes the file anew before each data row, so a row may leave the archive in
    // any state. The commands read this member when they are called, not when they are made.
    QString m_archive;

    // The archive as given, and the two files the commands take, alone in the folder.
    void fresh(const QByteArray& bytes) {
        // Backups, undo files and whatever an earlier row left go as well, so a later search for
        // strays sees what this row did. QFile::remove does not take folders away, so tests that
        // plant one deal with it themselves.
        for (const QString& name : m_dir.files())
            QFile::remove(m_dir.path(name));
        writeFile(m_archive, bytes);
        // "extra" has 12 bytes, more than beta.bin holds, so it needs growing; "short" has 3 and
        // fits in place. Several tests count on these two lengths.
        m_dir.file("extra", "0123456789AB");
        m_dir.file("short", "xyz");
    }

    // What restore says when it refuses m_archive; empty when it restores.
    QString restoreRefusal() const {
        // Other exceptions are not caught and so fail the test as unexpected ones. A caller that
        // looks for a reason in the result also fails when the restore went through, because the
        // text is then empty.
        try {
            qb::restoreArchive(str(m_archive), {});
        } catch (const qb::Failure& failure) {
            return failure.what();
        }
        return {};
    }

    // The commands the cases run, each on m_archive.
    using Command = std::function<qb::EditReport(const qb::EditOptions&)>;
    // The name is given as empty, and the new entry is then expected to be called after the file,
    // "extra". The lambda captures this object and not the paths, so a command built in a data
    // function works on the files as they are when the test body calls it.
    Command adding() const {
        return [=](const qb::EditOptions& o) {
            return qb::addEntry(str(m_archive), str(m_dir.path("extra")), "", o);
        };
    }
    Command removing() const {
        return
            [=](const qb::EditOptions& o) { return qb::removeEntry(str(m_archive), kBeta.row, o); };
    }
    Command renaming() const {
        return [=](const qb::EditOptions& o) {
            return qb::renameEntry(str(m_archive), kAlpha.row, "a.txt", o);
        };
    }
    Command compacting() const {
        return [=](const qb::EditOptions& o) { return qb::compactArchive(str(m_archive), o); };
    }
    // beta.bin gets the bytes of the file named, grown if need be.
    Command replacing(const char* name, bool grow) const {
        // 'name' is captured as a bare pointer, so it must be a string literal or something else
        // that outlives the command. With 'grow' set, bytes that fit still go in place; the flag
        // permits growing and does not force it.
        return [=](const qb::EditOptions& o) {
            return qb::replaceOrGrow(str(m_archive), kBeta.row, str(m_dir.path(name)), grow, o);
        };
    }
    // A patch made in code: beta.bin becomes extra's bytes, gamma goes unless kept.
    Command applying(bool keepGamma = false) const {
        return [=](const qb::EditOptions& o) {
            // The patch is put together again at each call, so its file size and hash are those of
            // "extra" at that moment. That makes this the first opening of "extra" in a run of the
            // command, which patchFileSwappedMeanwhile allows for.
            qb::CheckedFile file;
            file.bind(str(m_dir.path("extra")));
            file.openForReading();
            // The kind is left as a new PatchStep has it, which is the change of an existing
            // entry; the report of this command counts it as "1 replaced". What the archive should
            // hold comes from the fixture constants and not from the archive, so a wrong archive
            // is refused.
            qb::PatchStep change;
            change.name = kBeta.name;
            change.expectedSize = kBeta.size;
            change.expectedHash = hashOf(kBeta.bytes());
            change.file = "extra";
            change.fileSize = file.size();
            change.fileHash = qb::hashRange(file, 0, file.size());
            qb::PatchStep remove;
            remove.kind = qb::PatchStep::Kind::Remove;
            remove.name = kGamma.name;
            remove.expectedSize = kGamma.size;
            remove.expectedHash = hashOf(kGamma.bytes());
            // The removal has to stay last, because keeping gamma is done by dropping the last
            // step.
            std::vector<qb::PatchStep> steps{change, remove};
            if (keepGamma)
                steps.pop_back();
            return qb::applyPatch(str(m_archive), steps, str(m_dir.path()), o);
        };
    }
    // Hashes through a file, as hashRange works on an open CheckedFile. The file is written and
    // deleted inside the tests' own folder, so it must be gone again before anyone looks for
    // strays, and no test may use the name "hashed" for something else.
    std::uint64_t hashOf(const QByteArray& bytes) const {
        writeFile(m_dir.path("hashed"), bytes);
        qb::CheckedFile file;
        file.bind(str(m_dir.path("hashed")));
        file.openForReading();
        const std::uint64_t hash = qb::hashRange(file, 0, bytes.size());
        // The file is still open here. On the POSIX systems this test is written for, which it
        // needs for fork as well, an open file can be unlinked.
        QFile::remove(m_dir.path("hashed"));
        return hash;
    }

private slots:
    void initTestCase() { m_archive = m_dir.path("edit.CDF"); }
    // The hole of 4 bytes makes a rebuild visible: the data starts at 84 before it and at 80 after
    // it. A test that wants another archive calls fresh again with its own bytes.
    void init() { fresh(archiveOf(kThree, "QB-PREFIX", 77, 4)); }

    // Each command's result, entry by entry; the header's prefix and reserved word are kept,
    // the previous archive is the backup, and restore brings back every byte.
    void commands_data() {
        // Three more tests take their rows from here and fetch the columns they need, so a row
        // added to this table is also run dry, without a backup and with a failure at each step.
        // The values must hold for those as well.
        QTest::addColumn<Command>("command");
        QTest::addColumn<Items>("expected");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("said");    // how the report begins; empty: not looked at
        QTest::addColumn<qint64>("appended"); // bytes an in-place change adds at the end
        const Item extra{"extra", "0123456789AB"};
        // The backup column tells the two kinds of command apart: "bak" for those that write a
        // whole new archive, "undo" for those that change the existing one in place and keep just
        // what they overwrite.
        QTest::newRow("add") << adding() << Items{kThree[0], kThree[1], kThree[2], extra} << "bak"
                             << "" << qint64{0};
        QTest::newRow("remove") << removing() << Items{kThree[0], kThree[2]} << "bak"
                                << "" << qint64{0};
        QTest::newRow("rename") << renaming()
                                << Items{{"a.txt", kAlpha.bytes()}, kThree[1], kThree[2]} << "bak"
                                << "" << qint64{0};
        QTest::newRow("compact") << compacting() << kThree << "bak"
                                 << "" << qint64{0};
        // The new bytes go to the end as a whole and the old ones stay where they are, unused. The
        // file therefore grows by all 12 bytes of "extra", not by the difference between the two
        // sizes.
        QTest::newRow("grow") << replacing("extra", true)
                              << Items{kThree[0], {kBeta.name, extra.data}, kThree[2]} << "undo"
                              << "" << qint64{extra.data.size()};
        // A shorter file overwrites the start of the entry and leaves the size in its record
        // alone: the first three bytes become "xyz" and the rest of beta.bin stays, so nothing is
        // appended.
        QTest::newRow("fit") << replacing("short", false)
                             << Items{kThree[0],
                                      {kBeta.name, kBeta.bytes().replace(0, 3, "xyz")},
                                      kThree[2]}
                             << "undo"
                             << "" << qint64{0};
        QTest::newRow("apply") << applying() << Items{kThree[0], {kBeta.name, extra.data}} << "bak"
                               << "applied 2 changes (1 replaced, 1 removed); " << qint64{0};
    }
    void commands() {
        QFETCH(Command, command);
        QFETCH(Items, expected);
        QFETCH(QString, backup);
        QFETCH(QString, said);
        QFETCH(qint64, appended);
        const QByteArray before = readFile(m_archive);
        // Options left at their defaults write for real and keep a backup, which is what the
        // checks below rely on.
        const qb::EditReport report = command({});
        QCOMPARE(report.size(), std::size_t(1));
        // Searching backwards from position 0 can match at the start alone, so this asks whether
        // the report begins with the text. An empty 'said' matches any report.
        QVERIFY2(report[0].rfind(said.toStdString(), 0) == 0, report[0].c_str());
        QVERIFY2(report.back().find("restore takes it back") != std::string::npos,
                 report.back().c_str());
        QCOMPARE(itemsOf(m_archive), expected);
        const QByteArray after = readFile(m_archive);
        // The prefix field is 12 bytes: the 9 letters and three zeros. The length is passed
        // because the literal holds zero bytes, at which a QByteArray made without it would end.
        QCOMPARE(after.left(12), QByteArray("QB-PREFIX\0\0\0", 12));
        // The reserved word follows the count at byte 16, low byte first: 77 is 0x4d. The four
        // bytes of the count between the two are left out, as adding and removing change them.
        QCOMPARE(after.mid(16, 4), QByteArray("\x4d\0\0\0", 4));
        if (backup == "bak") {
            // The backup must be the old archive with its hole, and the new file must match one
            // built from scratch without a hole. Comparing whole files catches wrong offsets that
            // entry-by-entry reading could miss.
            QCOMPARE(readFile(m_archive + ".bak"), before);
            // Rebuilt: data contiguous behind the table, the hole gone.
            QCOMPARE(after, archiveOf(expected));
        } else {
            // An in-place change keeps its way back in the undo file alone. A .bak beside it would
            // leave restore with two candidates.
            QVERIFY(!QFile::exists(m_archive + ".bak"));
            QVERIFY(QFile::exists(m_archive + ".undo"));
            // In place: nothing moves but the entry's bytes or its record and the appended data.
            QCOMPARE(after.size() - before.size(), appended);
        }
        // The record file beside the .bak is allowed for a rebuild alone; after an in-place change
        // it would count as a stray.
        QStringList kept = {"edit.CDF", "edit.CDF." + backup, "extra", "short"};
        if (backup == "bak")
            kept << "edit.CDF.bak.record";
        QCOMPARE(strays(m_dir.path(), kept), QStringList());
        // Restoring uses the backup up: the archive has its old bytes again, and neither .bak with
        // its record nor .undo may be left in the folder.
        qb::restoreArchive(str(m_archive), {});
        QCOMPARE(readFile(m_archive), before);
        QCOMPARE(strays(m_dir.path(), {"edit.CDF", "extra", "short"}), QStringList());
        // Once only.
        QVERIFY_THROWS_EXCEPTION(qb::Failure, qb::restoreArchive(str(m_archive), {}));
    }

    void dryRunWritesNothing_data() { commands_data(); }
    void dryRunWritesNothing() {
        QFETCH(Command, command);
        const QByteArray before = readFile(m_archive);
        // The command itself is the same one that writes in the test above, so the difference
        // comes from this option alone. Besides the unchanged archive, the missing backup shows
        // that nothing was prepared on disk either.
        qb::EditOptions options;
        options.dryRun = true;
        const qb::EditReport report = command(options);
        QVERIFY(!report.empty());
        QVERIFY2(report[0].rfind("would ", 0) == 0, report[0].c_str());
        QCOMPARE(readFile(m_archive), before);
        QCOMPARE(strays(m_dir.path(), {"edit.CDF", "extra", "short"}), QStringList());
    }

    void noBackupLeavesNone_data() { commands_data(); }
    void noBackupLeavesNone() {
        QFETCH(Command, command);
        QFETCH(Items, expected);
        // An older backup must not survive a change made without one.
        compacting()({});
        // Without this check the test could pass with no older backup to get rid of. Compacting
        // suits the preparation because it moves data without changing an entry, so the expected
        // items of the row still hold afterwards.
        QVERIFY(QFile::exists(m_archive + ".bak"));
        qb::EditOptions options;
        options.backup = false;
        command(options);
        QCOMPARE(itemsOf(m_archive), expected);
        QCOMPARE(strays(m_dir.path(), {"edit.CDF", "extra", "short"}), QStringList());
    }

    // A failure at each write, sync, link, rename or resize, in turn, leaves the archive as it
    // was (an in-place change may also be complete, once its record is written) and no
    // temporary file behind.
    void failureAtEveryStep_data() { commands_data(); }
    void failureAtEveryStep() {
        QFETCH(Command, command);
        QFETCH(Items, expected);
        QFETCH(qint64, appended);
        // Kept from before the counting run, which really changes the archive; each round below
        // starts again from these bytes.
        const QByteArray original = readFile(m_archive);
        // One run without faults finds how many calls of each kind the command makes. The rounds
        // then repeat the same command on the same bytes, so the k-th call of a round is the k-th
        // call counted here.
        const std::map<Op, int> counts = callsOf({Op::Write, Op::CopyRange, Op::Sync, Op::Publish,
                                                  Op::Link, Op::Truncate, Op::CreateTemporary},
                                                 [&] { command({}); });
        // Guards against a loop that tests nothing: a command that went around the host would
        // count no calls, and eachCall would then have no rounds.
        QVERIFY(counts.at(Op::Write) > 0 && counts.at(Op::Sync) > 0);
        int injected = 0;
        eachCall(counts, [&](const FaultyHost::Fault& fault, const QString& where) {
            // The files are set up before the host exists, so the preparation stays out of the
            // count and the fault meets a call of the command.
            fresh(original);
            bool failed = false;
            {
                FaultyHost host;
                // The fault strikes a single time. What the command does after it, such as
                // removing its temporary file, works again and has to leave the folder tidy.
                host.add(fault.once());
                try {
                    command({});
                } catch (const qb::Failure&) {
                    failed = true;
                }
            }
            ++injected;
            // A command that swallowed the error and reported success would be caught here, even
            // if the archive happened to be right.
            QVERIFY2(failed, qPrintable(where));
            // Taken once and used twice: it decides whether the archive passes as it is, and
            // whether an undo file may lie beside it.
            const bool untouched = readFile(m_archive) == original;
            // One that appends has its new bytes complete before it writes the record.
            QVERIFY2(untouched || (appended > 0 && itemsOf(m_archive) == expected),
                     qPrintable(where));
            // An undo file is tolerated just when the archive was changed, since it is then the
            // way back. Beside an untouched archive it would be a stray that a later restore could
            // stumble on.
            QStringList allowed = {"edit.CDF", "extra", "short"};
            if (!untouched)
                allowed << "edit.CDF.undo";
            QVERIFY2(strays(m_dir.path(), allowed).isEmpty(),
                     qPrintable(where + ": " + strays(m_dir.path(), allowed).join(' ')));
        });
        // eachCall stops quietly when there is nothing to do, so the number of rounds is checked
        // as well.
        QVERIFY(injected >= 3);
        // A disk that confirms nothing: every sync fails. Without a backup the archive's own
        // syncs come first, so a grown entry's record must not be written before its appended
        // bytes are confirmed.
        fresh(original);
        {
            // Not limited to one call, unlike the faults above: if a first failed sync were
            // ignored, the next one would fail too, and the archive must still be as it was.
            FaultyHost host;
            host.add(FaultyHost::fail(Op::Sync, qb::io::DiskFull));
            qb::EditOptions options;
            options.backup = false;
            QVERIFY_THROWS_EXCEPTION(qb::Failure, command(options));
        }
        QCOMPARE(readFile(m_archive), original);
        QCOMPARE(strays(m_dir.path(), {"edit.CDF", "extra", "short"}), QStringList());
    }

    // Data in another order than the table (alpha, gamma, beta): each rebuild still gives every
    // entry its own bytes, though alpha's and gamma's lie back to back only in the old file.
    void dataOutOfTableOrder_data() {
        QTest::addColumn<Command>("command");
        QTest::addColumn<Items>("expected");
        // Gamma is kept so that the rebuild takes alpha and gamma from the old archive with beta's
        // new bytes between them. Code that joined the two into one copy, because they touch in
        // the old file, would put beta's bytes in the wrong place.
        QTest::newRow("apply") << applying(true)
                               << Items{kThree[0], {kBeta.name, "0123456789AB"}, kThree[2]};
        QTest::newRow("remove") << removing() << Items{kThree[0], kThree[2]};
        QTest::newRow("compact") << compacting() << kThree;
    }
    void dataOutOfTableOrder() {
        QFETCH(Command, command);
        QFETCH(Items, expected);
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, 3, "QB-PREFIX", 77);
        qb::appendRecord(bytes, kAlpha.name, kAlpha.offset, kAlpha.size);
        // The table says alpha, beta, gamma, while the data lies as alpha, gamma, beta. Beta's
        // offset therefore skips gamma's size, and gamma's record below starts right behind alpha.
        // The three pieces of data passed to fresh must follow the same order.
        qb::appendRecord(bytes, kBeta.name, kAlpha.offset + kAlpha.size + kGamma.size, kBeta.size);
        qb::appendRecord(bytes, kGamma.name, kAlpha.offset + kAlpha.size, kGamma.size);
        fresh(toBytes(bytes) + kAlpha.bytes() + kGamma.bytes() + kBeta.bytes());
        // Checks the hand-made archive before it is used: if these offsets were wrong, the command
        // would be blamed for a mistake in the set-up.
        QCOMPARE(itemsOf(m_archive), kThree);
        // A Failure is turned into a QFAIL so that its text appears in the result; an escaped
        // exception would end the test with less to go on.
        try {
            command({});
        } catch (const qb::Failure& failure) {
            QFAIL(failure.what());
        }
        // The rebuild writes the data in table order, so the result equals an ordinary contiguous
        // archive and the unusual order is gone.
        QCOMPARE(readFile(m_archive), archiveOf(expected));
    }

    // A restore that fails at any write, sync, rename or resize leaves the backup, and a
    // second restore then brings back the original byte for byte; so does one cut short in the
    // middle of a write, which leaves the bytes neither as the change left them nor as before.
    void restoreAfterFailure_data() {
        // The rows cover the ways a restore works: putting the .bak back in place, writing old
        // bytes back and cutting off what was appended, and writing old bytes back at an unchanged
        // length.
        QTest::addColumn<Command>("command");
        QTest::newRow("from .bak") << removing();
        QTest::newRow("from .undo, grown") << replacing("extra", true);
        QTest::newRow("from .undo, in place") << replacing("short", false);
    }
    void restoreAfterFailure() {
        QFETCH(Command, command);
        const QByteArray original = readFile(m_archive);
        // Brings the folder to the state a restore starts from: the changed archive with its
        // backup. It is needed again before each fault, because the restore that ends a round has
        // used the backup up.
        const auto change = [&] {
            fresh(original);
            command({});
        };
        change();
        // What is counted here is the restore alone, since the change was made before the counting
        // host existed.
        const std::map<Op, int> counts =
            callsOf({Op::Write, Op::Sync, Op::Publish, Op::Link, Op::Truncate},
                    [&] { qb::restoreArchive(str(m_archive), {}); });
        QCOMPARE(readFile(m_archive), original);
        eachCall(counts, [&](const FaultyHost::Fault& fault, const QString& where) {
            // Each fault is tried as it is and, for a write, once more after a write of a single
            // byte. Other calls have no length to cut, so the second round is skipped for them.
            for (const bool cutFirst : {false, true}) {
                if (cutFirst && fault.op != Op::Write)
                    continue;
                change();
                {
                    FaultyHost host;
                    // A write of one byte, then the failure at the next.
                    if (cutFirst)
                        host.add(FaultyHost::cut(fault.op, 1).after(fault.skip).once());
                    // Both faults wait for the same number of calls, fault.skip being the k from
                    // eachCall. The cut is added first, so it meets the call and the failure is
                    // left for the rest of the write.
                    host.add(fault.once());
                    QVERIFY_THROWS_EXCEPTION(qb::Failure, qb::restoreArchive(str(m_archive), {}));
                }
                // The host is gone, so this restore runs undisturbed. It would throw if the failed
                // one had deleted the backup or had taken the half-restored archive for one
                // changed by somebody else.
                qb::restoreArchive(str(m_archive), {});
                QVERIFY2(readFile(m_archive) == original,
                         qPrintable(where + (cutFirst ? ", cut short" : "")));
            }
        });
    }

    // A rebuild that fails before it takes the archive's place keeps the way back from the
    // change before it.
    void failedRebuildKeepsTheUndo() {
        // These are two late steps of a rebuild, where the old undo file could already have been
        // dropped while the new archive is not in place yet. The loop sets its files up itself
        // because init runs once for the whole test.
        for (const Op op : {Op::Link, Op::Publish}) {
            fresh(archiveOf(kThree, "QB-PREFIX", 77, 4));
            const QByteArray original = readFile(m_archive);
            // The first change, in place, leaves the undo file this test is about. The removal
            // below is the second change and must fail without touching it.
            replacing("short", false)({});
            {
                FaultyHost host;
                host.add(FaultyHost::fail(op, qb::io::DiskFull));
                QVERIFY_THROWS_EXCEPTION(qb::Failure, removing()({}));
            }
            // The failed removal left the archive as the first change made it, so the undo file
            // still fits and leads back to the bytes from before both.
            qb::restoreArchive(str(m_archive), {});
            QVERIFY2(readFile(m_archive) == original, nameOf(op));
        }
    }

    // A replacement cut off in the middle of its write (the program killed, the power gone)
    // leaves its undo file, and restore then brings back the original byte for byte.
    void restoreAfterCrash() {
        const QByteArray original = readFile(m_archive);
        const Command fit = replacing("short", false);
        int writes = 0;
        {
            FaultyHost counting;
            // Copying from file to file is switched off so that the bytes go through writes.
            // Otherwise some could arrive by a call that is not counted, and the cuts below would
            // miss them. The child switches it off too, or its numbering would differ.
            counting.add(FaultyHost::noCopyRange());
            fit({});
            writes = counting.calls(Op::Write);
        }
        // One child process for each write of the replacement: with 3 writes, k = 0, 1 and 2 cut
        // the first, the second and the third.
        for (int k = 0; k < writes; ++k) {
            fresh(original);
            // A real end of the process is needed, as an exception would still run the clean-up
            // code in destructors. The child dies in place of the test program, and the parent
            // looks at the files it left.
            const pid_t child = forkChild();
            if (child == 0) {
                FaultyHost host;
                host.add(FaultyHost::noCopyRange());
                // The k-th write puts down one byte and reports that much, so the code under test
                // has to call again for the rest; the end of the process waits at that call.
                host.add(FaultyHost::cut(Op::Write, 1).after(k).once());
                // The next write after the short one never comes.
                host.add(FaultyHost::meanwhile(Op::Write, "", [] { ::_exit(0); }).after(k));
                // Nothing may leave this block by an exception: the child would return into the
                // test framework and run the remaining tests a second time. Ending by ::_exit also
                // skips exit handlers and buffered output copied from the parent.
                try {
                    fit({});
                } catch (...) {
                }
                ::_exit(1);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            // The exit code is not looked at, but a child that died of a signal fails the test,
            // since it ended somewhere other than intended.
            QVERIFY(WIFEXITED(status));
            // The undo file may be missing when the end came before it was in place. The archive
            // must not have been touched yet then, so the comparison below holds without a
            // restore. In any other case the restore has to succeed.
            if (QFile::exists(m_archive + ".undo"))
                qb::restoreArchive(str(m_archive), {});
            QVERIFY2(readFile(m_archive) == original, qPrintable(QString("write %1").arg(k)));
        }
    }

    // Archives the rebuilding commands cannot trust are refused with the reason, before
    // anything is written.
    void brokenArchivesRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // Marks archives that compacting alone refuses. Adding and renaming take them, and the
        // test then expects no refusal from those two.
        QTest::addColumn<bool>("compactOnly");
        // One record behind a header that announces three: the file ends after 40 bytes where the
        // table needs 80.
        std::vector<std::uint8_t> table;
        qb::appendRecord(table, "one", 60, 4);
        QTest::newRow("cut table") << rawArchive(3, table) << "the table is cut short" << false;
        QTest::newRow("negative count") << rawArchive(-1, {}) << "count is negative" << false;
        QTest::newRow("short header") << QByteArray("QB", 2) << "shorter than its 20" << false;
        // The data would run from 40 to 140, but header, one record and "data" make a file of 44
        // bytes.
        std::vector<std::uint8_t> past;
        qb::appendRecord(past, "far", 40, 100);
        QTest::newRow("past the end") << rawArchive(1, past) + "data"
                                      << "#1 \"far\": data past the end" << false;
        std::vector<std::uint8_t> negative;
        qb::appendRecord(negative, "neg", 40, -1);
        QTest::newRow("negative size") << rawArchive(1, negative) << "negative size" << false;
        // Bytes 0 to 8 lie inside the file, so the entry can be read, yet they belong to the
        // header. Laying the data out afresh would turn header bytes into the entry's own.
        std::vector<std::uint8_t> inTable;
        qb::appendRecord(inTable, "head", 0, 8);
        QTest::newRow("into the header") << rawArchive(1, inTable) + "data"
                                         << "#1 \"head\": data over the header" << true;
        // With two records the data starts at 60. Entry a covers 60 to 66 and b covers 62 to 64,
        // wholly inside a. The reason names b with its position counted from 1.
        std::vector<std::uint8_t> overlap;
        qb::appendRecord(overlap, "a", 60, 6);
        qb::appendRecord(overlap, "b", 62, 2);
        QTest::newRow("overlapping") << rawArchive(2, overlap) + "abcdef"
                                     << "#2 \"b\": data overlaps the data of entry #1" << true;
    }
    void brokenArchivesRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QFETCH(bool, compactOnly);
        const std::pair<QString, Command> commands[] = {
            {"compact", compacting()}, {"add", adding()}, {"rename", renaming()}};
        // Each command gets the broken archive anew, because in the rows marked compactOnly adding
        // and renaming succeed and change it.
        for (const auto& [which, command] : commands) {
            fresh(bytes);
            QString text;
            try {
                command({});
            } catch (const qb::Failure& failure) {
                text = failure.what();
            }
            // Accepted here means no Failure at all. The checks for an unchanged archive are
            // skipped, since these two commands did their work.
            if (compactOnly && which != "compact") {
                QVERIFY2(text.isEmpty(), qPrintable(which + ": " + text));
                continue;
            }
            // A command that accepted the archive leaves the text empty, which contains no reason
            // and so fails here.
            QVERIFY2(text.contains(reason), qPrintable(which + ": " + text));
            QVERIFY2(text.startsWith("Nothing written"), qPrintable(text));
            QCOMPARE(readFile(m_archive), bytes);
            QCOMPARE(strays(m_dir.path(), {"edit.CDF", "extra", "short"}), QStringList());
        }
    }

    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("plain") << "new.txt" << QByteArray("new.txt") << "";
        QTest::newRow("twelve") << "abcdefgh.ijk" << QByteArray("abcdefgh.ijk") << "";
        QTest::newRow("thirteen") << "abcdefgh.ijkl" << QByteArray() << "13 bytes";
        // The field is counted in bytes of the code page, not of UTF-8. These eight characters
        // take 12 bytes in UTF-8 and eight in the archive, where the euro sign is the single byte
        // 0x80, as Windows-1252 has it.
        QTest::newRow("accents count once")
            << QString::fromUtf8("\xc3\xa9t\xc3\xa9\xe2\x82\xac.txt")
            << QByteArray("\xe9t\xe9\x80.txt") << "";
        // Twelve characters of two UTF-8 bytes each are 24 bytes of argument but exactly 12 in the
        // field, so the name fits. Measuring the argument as it comes would refuse it.
        QTest::newRow("twelve accents") << QString(12, QChar(0xE9)) << QByteArray(12, '\xe9') << "";
        QTest::newRow("not in the code page")
            << QString::fromUtf8("\xe6\x97\xa5") << QByteArray() << "cannot hold";
        QTest::newRow("empty") << "" << QByteArray() << "cannot be empty";
        // The zero is added as a character, because a literal beginning with one would be read as
        // empty and test the row above again.
        QTest::newRow("zero byte") << QString(QChar(0)) + "a" << QByteArray() << "zero byte";
    }
    void names() {
        QFETCH(QString, name);
        QFETCH(QByteArray, field);
        QFETCH(QString, refusal);
        const QByteArray before = readFile(m_archive);
        try {
            qb::renameEntry(str(m_archive), 2, name.toStdString(), {});
            // Reaching this line means the name was taken, so a row that expects a refusal fails
            // with this word.
            QVERIFY2(refusal.isEmpty(), "accepted");
            QCOMPARE(itemsOf(m_archive)[2].name, field);
            // The field starts out as zeros, so a shorter name is padded the way the archive
            // stores it. Copying needs a field of at most 12 bytes, which holds for the rows that
            // are accepted. Reading it back must give the very text the user typed.
            qb::NameField stored{};
            std::memcpy(stored.data(), field.data(), std::size_t(field.size()));
            QCOMPARE(QString::fromStdString(qb::entryNameText(stored)), name);
        } catch (const qb::Failure& failure) {
            QVERIFY2(!refusal.isEmpty() && QString(failure.what()).contains(refusal),
                     failure.what());
            QCOMPARE(readFile(m_archive), before);
        }
    }

    // A table larger than the pieces it is written in, and data larger than one window.
    void largeArchive() {
        // 60,000 records of 20 bytes make a table of about 1.2 MB. Sizes run through 1, 2 and 3,
        // so data seldom starts at a round offset, and the byte value changes from entry to entry,
        // so a shifted piece shows.
        Items items;
        for (int i = 0; i < 60000; ++i)
            items.push_back({"e" + QByteArray::number(i), QByteArray(1 + i % 3, char(i))});
        items.push_back({"big", QByteArray(9 * 1024 * 1024, 'B')});
        // The hole of 5 bytes gives compacting something to do: the data of all 60,001 entries has
        // to move.
        fresh(archiveOf(items, "QB-PREFIX", 77, 5));
        qb::compactArchive(str(m_archive), {});
        QCOMPARE(readFile(m_archive), archiveOf(items));
    }

    // A new archive whose bytes do not read back as written never takes the archive's place,
    // whichever way its data went: gathered writes, one large write, the host's copy.
    void readBackMismatchRefused_data() {
        // The size in MiB of a fourth entry, 0 for none. The size decides how the data travels,
        // and each row garbles the kind of call that carries it.
        QTest::addColumn<int>("bigEntry");
        QTest::addColumn<Op>("garbled");
        QTest::addColumn<bool>("copyRange");
        QTest::addColumn<int>("skip"); // calls of that kind that land right first
        QTest::newRow("gathered write") << 0 << Op::Write << true << 0;
        // The host's copy is switched off so that the large entry goes through a write. The first
        // write, which carries the table, lands right and the next one is garbled.
        QTest::newRow("large write") << 3 << Op::Write << false << 1; // after the table
        QTest::newRow("host's copy") << 3 << Op::CopyRange << true << 0;
        // Compared while the next part is copied.
        QTest::newRow("host's copy, a later part") << 20 << Op::CopyRange << true << 1;
    }
    void readBackMismatchRefused() {
        QFETCH(int, bigEntry);
        QFETCH(Op, garbled);
        QFETCH(bool, copyRange);
        QFETCH(int, skip);
        // Without such a copy the code would turn to writes, the garbled kind of call would not
        // happen, and the expected refusal would not come. The row is skipped then, not failed.
        if (garbled == Op::CopyRange && !FaultyHost::systemCopiesRanges(str(m_dir.path())))
            QSKIP("this file system has no file-to-file copy");
        Items items = kThree;
        if (bigEntry > 0)
            items.push_back({"big", QByteArray(bigEntry * 1024 * 1024, 'B')});
        fresh(archiveOf(items, "QB-PREFIX", 77, 4));
        const QByteArray original = readFile(m_archive);
        FaultyHost host;
        if (!copyRange)
            host.add(FaultyHost::noCopyRange());
        FaultyHost::Fault fault = FaultyHost::garbled(garbled);
        // Lets the first 'skip' calls through untouched, so the damage can fall on a later one.
        // With 20 MiB and a skip of 1, the first part is copied right and the second is not.
        fault.skip = skip;
        host.add(fault);
        QVERIFY_THROWS_EXCEPTION(qb::Failure, qb::compactArchive(str(m_archive), {}));
        QCOMPARE(readFile(m_archive), original);
        QCOMPARE(strays(m_dir.path(), {"edit.CDF", "extra", "short"}), QStringList());
        // Shows that the data really went the way the row names; a refusal for another reason
        // would otherwise pass for the one meant.
        QVERIFY(host.calls(garbled) > 0);
    }

    // Offsets and sizes are signed 32-bit: an archive that would pass 2 GiB is refused.
    void growPastTheLimitRefused() {
        QFile archive(m_archive);
        // Makes the file large by its length alone, without writing 2 GiB; many file systems keep
        // such a gap without using space for it. From 8 bytes under the limit, the 12 bytes to be
        // appended would end 4 bytes past it.
        QVERIFY(archive.resize(qb::kLargestArchive - 8));
        archive.close();
        QString text;
        try {
            qb::replaceOrGrow(str(m_archive), kBeta.row, str(m_dir.path("extra")), true, {});
        } catch (const qb::Failure& failure) {
            text = failure.what();
        }
        QVERIFY2(text.contains("past the 2147483647 bytes its 32-bit offsets can address"),
                 qPrintable(text));
        // The size is compared and not the content, which would mean reading 2 GiB. Together with
        // the missing undo file it shows that the refusal came before the first write.
        QCOMPARE(QFileInfo(m_archive).size(), qb::kLargestArchive - 8);
        QVERIFY(!QFile::exists(m_archive + ".undo"));
    }

    // An entry whose data lies over the table may grow: its bytes go past the end and only its
    // record is written, which takes it off the table. Written over in place, it is refused.
    void growOverTheTable_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after"); // empty: refused, as before
        // Builds the same archive for before and after, apart from the first record. That record
        // lies at bytes 20 to 40 and the second at 40 to 60, so data at 30 sits in the first
        // record itself, and the "abc" of the second entry ends the file at 63.
        const auto archive = [](std::int32_t offset, std::int32_t size) {
            std::vector<std::uint8_t> table;
            qb::appendRecord(table, "over", offset, size); // over its own record
            qb::appendRecord(table, "ok", 60, 3);
            return rawArchive(2, table) + "abc";
        };
        // The 12 new bytes go to 63, the old end, and the record then says offset 63 and size 12.
        // The bytes at 30 to 36 are not overwritten as data; they change just as far as the record
        // does.
        QTest::newRow("grown") << "extra" << archive(30, 6) << archive(63, 12) + "0123456789AB";
        // Three bytes fit into the six the entry has, so they would be written at 30, into the
        // entry's own name and offset. That is refused although growing is allowed.
        QTest::newRow("fits, so in place") << "short" << archive(30, 6) << QByteArray();
    }
    void growOverTheTable() {
        QFETCH(QString, file);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        fresh(before);
        QString text;
        try {
            qb::replaceOrGrow(str(m_archive), 0, str(m_dir.path(file)), true, {});
        } catch (const qb::Failure& failure) {
            text = failure.what();
        }
        QCOMPARE(text,
                 after.isEmpty() ? "The entry overlaps the archive's header or entry table" : "");
        QCOMPARE(readFile(m_archive), after.isEmpty() ? before : after);
        // The undo file must be there after a change and must not be there after a refusal, so one
        // comparison covers both rows.
        QCOMPARE(QFile::exists(m_archive + ".undo"), !after.isEmpty());
        if (!after.isEmpty()) {
            qb::restoreArchive(str(m_archive), {});
            QCOMPARE(readFile(m_archive), before);
        }
    }

    void largerWithoutGrowRefused() {
        const QByteArray before = readFile(m_archive);
        QVERIFY_THROWS_EXCEPTION(
            qb::Failure,
            qb::replaceOrGrow(str(m_archive), kBeta.row, str(m_dir.path("extra")), false, {}));
        QCOMPARE(readFile(m_archive), before);
    }

    // An archive changed after the in-place change is not "restored" over that later change:
    // neither a record rewritten since nor a length changed since.
    void restoreRefusesLaterChanges_data() {
        QTest::addColumn<qint64>("at"); // -1: appended
        QTest::addColumn<QByteArray>("bytes");
        // A record holds 12 bytes of name, 4 of offset and 4 of size, so the size lies 16 bytes
        // in. For row 1 that is 20 + 20 + 16 = 56.
        const qint64 betaSize = qb::kHeaderSize + kBeta.row * qb::kRecordSize + 16;
        // The size becomes 1, low byte first. The length of the file does not change, so the
        // restore has to look at the record itself to notice.
        QTest::newRow("record") << betaSize << QByteArray("\1\0\0\0", 4);
        QTest::newRow("length") << qint64{-1} << QByteArray("more");
    }
    void restoreRefusesLaterChanges() {
        QFETCH(qint64, at);
        QFETCH(QByteArray, bytes);
        // Growing leaves an undo file that remembers the record and the length. The test then
        // alters the archive behind its back and tries to go back.
        qb::replaceOrGrow(str(m_archive), kBeta.row, str(m_dir.path("extra")), true, {});
        QByteArray changed = readFile(m_archive);
        if (at < 0)
            changed += bytes;
        else
            changed.replace(at, bytes.size(), bytes);
        writeFile(m_archive, changed);
        const QString text = restoreRefusal();
        QVERIFY2(text.contains("was changed after"), qPrintable(text));
        // The later change must survive whole: a restore that noticed it halfway, after writing
        // some old bytes, would fail here.
        QCOMPARE(readFile(m_archive), changed);
    }

    // An undo file this program did not write, or whose change the archive has since moved
    // past, is refused with the reason and nothing is written: numbers that would overflow or
    // point outside the archive or its 32-bit limits, and an unfinished mark on a range or
    // length the archive no longer has.
    void restoreRefusesForeignUndo_data() {
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<qint64>("oldLength");
        QTest::addColumn<qint64>("newLength");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("reason");
        // Worked out from the same arguments init uses and not read from the disk, because a data
        // function runs before init has written the archive for its rows.
        const qint64 length = archiveOf(kThree, "QB-PREFIX", 77, 4).size();
        const qint64 huge = std::numeric_limits<qint64>::max();
        // The undo file below saves 8 bytes, so the range would end at huge - 2 + 8, past the
        // largest 64-bit number. A check that simply added the two would overflow and might let it
        // through.
        QTest::newRow("huge position") << false << length << length << huge - 2 << "damaged";
        QTest::newRow("negative position") << false << length << length << qint64(-8) << "damaged";
        QTest::newRow("huge lengths") << true << huge << huge << qint64(84) << "damaged";
        // The new length is 2 to the power of 31, one more than a signed 32-bit offset can hold.
        QTest::newRow("past 32 bits")
            << true << qint64(1) << qint64(2147483648) << qint64(84) << "damaged";
        // The position itself is inside the archive, but 8 bytes from length - 4 end 4 bytes after
        // it.
        QTest::newRow("range past the end") << true << length << length << length - 4 << "damaged";
        QTest::newRow("shortened by the change")
            << false << length << length - 8 << qint64(84) << "damaged";
        // An unfinished change may have stopped at any length between the old and the new one.
        // Both are 4 below the real length here, so the archive must have grown since.
        QTest::newRow("unfinished, archive longer since")
            << true << length - 4 << length - 4 << qint64(84) << "was changed after";
        // The other side of the same rule: both lengths are above the real one, so the archive is
        // shorter than the change could have left it at any moment.
        QTest::newRow("unfinished, archive shorter since")
            << true << length + 4 << length + 8 << qint64(84) << "was changed after";
    }
    void restoreRefusesForeignUndo() {
        QFETCH(bool, unfinished);
        QFETCH(qint64, oldLength);
        QFETCH(qint64, newLength);
        QFETCH(qint64, position);
        QFETCH(QString, reason);
        const QByteArray original = readFile(m_archive);
        // The eight bytes at the front tell a finished change from an unfinished one by a single
        // letter. The restore reads the same numbers more leniently for an unfinished one, so the
        // rows set the mark as well as the numbers.
        QByteArray undo(unfinished ? "QBUNDU2\n" : "QBUNDO2\n");
        // Six numbers of 8 bytes, low byte first: 84 becomes the byte 0x54 and seven zeros. The
        // cast to unsigned keeps the shift well defined for the negative position. The 8 in fourth
        // place matches the eight saved bytes appended below.
        for (const qint64 value : {oldLength, newLength, position, qint64(8), qint64(0), qint64(0)})
            for (int i = 0; i < 8; ++i)
                undo += char(quint64(value) >> (8 * i));
        undo += "OVERWRIT";
        m_dir.file("edit.CDF.undo", undo);
        const QString text = restoreRefusal();
        QVERIFY2(text.contains(reason), qPrintable(text));
        QCOMPARE(readFile(m_archive), original);
        QCOMPARE(readFile(m_archive + ".undo"), undo);
    }

    // A backup that is not a regular file of its own is refused, and the archive stays the
    // file it was: a link in ARCHIVE.bak would otherwise take the archive's place, one in
    // ARCHIVE.undo would be written through.
    void restoreRefusesIrregularBackups_data() {
        QTest::addColumn<QString>("backup");
        QTest::addColumn<bool>("folder");
        QTest::newRow("link as .bak") << "edit.CDF.bak" << false;
        QTest::newRow("folder as .bak") << "edit.CDF.bak" << true;
        QTest::newRow("link as .undo") << "edit.CDF.undo" << false;
    }
    void restoreRefusesIrregularBackups() {
        QFETCH(QString, backup);
        QFETCH(bool, folder);
        const QByteArray original = readFile(m_archive);
        (backup.endsWith(".bak") ? removing() : replacing("short", false))({});
        // What the archive must still hold after the refusal: the changed bytes, not the original
        // ones, because the backup planted next is not accepted.
        const QByteArray changed = readFile(m_archive);
        const QString planted = m_dir.path(backup);
        // The real backup is moved aside and something else takes its name. For a link this is
        // also the target, so the content behind it is perfectly valid and the refusal can come
        // from the kind of file alone.
        QVERIFY(QFile::rename(planted, m_dir.path("elsewhere")));
        // The next call of fresh removes files but not a folder, so the planted one is taken away
        // here, also when a check returns early. For a link the rmdir fails without harm and fresh
        // deletes it later.
        const auto cleanUp = qScopeGuard([&] { QDir(m_dir.path()).rmdir(backup); });
        if (folder)
            QVERIFY(QDir(m_dir.path()).mkdir(backup));
        else
            QVERIFY(QFile::link(m_dir.path("elsewhere"), planted));
        const QString text = restoreRefusal();
        QVERIFY2(text.contains("is not a regular file"), qPrintable(text));
        QVERIFY(!QFileInfo(m_archive).isSymLink());
        QCOMPARE(readFile(m_archive), changed);
        // The moved .bak still holds the original archive after the refusal, while the moved undo
        // file holds something else. Comparing the two truths covers both kinds with one line.
        QCOMPARE(readFile(m_dir.path("elsewhere")) == original, backup.endsWith(".bak"));
    }

    // Only the folder's own regular files are packed: a listed name that is not bare, a link
    // and a folder are passed over, each named.
    void pack_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("other"); // "link": link -> ../secret; "folder": sub/
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QString>("refusal");
        const QStringList none;
        const QString notBare = "\"%1\" is not a bare file name; skipped";
        const QString link = "\"link\" is a symbolic link; skipped";
        QTest::newRow("by name") << QStringList{"b.txt", "a.txt", "c"} << ""
                                 << "" << QStringList{"a.txt", "b.txt", "c"} << none << "";
        // The list decides the order instead of the names. It mixes both line endings and has an
        // empty line, which must not count as an entry or leave a carriage return in a name.
        QTest::newRow("listed") << QStringList{"b.txt", "a.txt", "c"} << ""
                                << "c\r\nb.txt\n\na.txt\n"
                                << QStringList{"c", "b.txt", "a.txt"} << none << "";
        // The name has 15 characters. Unlike the links and folders below, it is not passed over:
        // the whole pack is refused.
        QTest::newRow("name too long") << QStringList{"a-long-name.txt"} << ""
                                       << "" << none << none << "at most 12 fit";
        // A listed file that is missing stops the pack, while an unlisted one would simply not be
        // there. Leaving it out quietly would give an archive that differs from its list.
        QTest::newRow("listed but missing") << QStringList{"a"} << ""
                                            << "a\nb\n"
                                            << none << none << "File not found";
        // Both kinds of slash are tried, so a backslash counts as a separator here too, although
        // on POSIX systems it may be part of a file name.
        QTest::newRow("listed outside")
            << QStringList{"a"} << ""
            << "../secret\na\n..\\secret\n"
            << QStringList{"a"} << QStringList{notBare.arg("../secret"), notBare.arg("..\\secret")}
            << "";
        QTest::newRow("listed with a folder")
            << QStringList{"a"} << ""
            << "./a\n.\n..\na\n"
            << QStringList{"a"}
            << QStringList{notBare.arg("./a"), notBare.arg("."), notBare.arg("..")} << "";
        QTest::newRow("a link by name") << QStringList{"a"} << "link"
                                        << "" << QStringList{"a"} << QStringList{link} << "";
        QTest::newRow("a link listed") << QStringList{"a"} << "link"
                                       << "link\na\n"
                                       << QStringList{"a"} << QStringList{link} << "";
        QTest::newRow("a folder by name")
            << QStringList{"a"} << "folder"
            << "" << QStringList{"a"} << QStringList{"\"sub\" is not a regular file; skipped"}
            << "";
    }
    void pack() {
        QFETCH(QStringList, files);
        QFETCH(QString, other);
        QFETCH(QString, order);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, skipped);
        QFETCH(QString, refusal);
        const QString folder = m_dir.path("folder");
        // init does not take this folder away, so what the previous row left in it is cleared
        // here; a leftover link or subfolder would add a line to the skipped ones.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : files)
            writeFile(folder + "/" + name, name.toUtf8().repeated(3));
        // Lies beside the folder and exists, so that a listed "../secret" is refused for its name
        // and not because the file cannot be found.
        writeFile(m_dir.path("secret"), "SECRET");
        // A relative link is resolved from the folder it lies in, so this one leads to the secret
        // file above and would pack its bytes if it were followed.
        if (other == "link")
            QVERIFY(QFile::link("../secret", folder + "/link"));
        if (other == "folder")
            QVERIFY(QDir().mkpath(folder + "/sub"));
        QString orderFile;
        if (!order.isEmpty())
            orderFile = m_dir.file("order", order.toUtf8());
        const QString target = m_dir.path("packed.CDF");
        QFile::remove(target);
        std::vector<std::string> passedOver;
        try {
            qb::packFolder(str(folder), str(target), str(orderFile), {}, passedOver);
            QVERIFY(refusal.isEmpty());
        } catch (const qb::Failure& failure) {
            // A refusal must be one the row expects and must leave no target behind. The remaining
            // checks read the packed archive, so the test ends here.
            QVERIFY2(!refusal.isEmpty() && QString(failure.what()).contains(refusal),
                     failure.what());
            QVERIFY(!QFile::exists(target));
            return;
        }
        QStringList said;
        for (const std::string& line : passedOver)
            said << QString::fromStdString(line);
        // Compares text and order: the lines have to come in the order in which the names were
        // met.
        QCOMPARE(said, skipped);
        Items want;
        for (const QString& name : expected)
            want.push_back({name.toUtf8(), name.toUtf8().repeated(3)});
        QCOMPARE(itemsOf(target), want);
        // Never over an existing file.
        QVERIFY_THROWS_EXCEPTION(
            qb::Failure, qb::packFolder(str(folder), str(target), str(orderFile), {}, passedOver));
    }

    // A patch recorded between two archives replays on a copy of the first, byte for byte, and
    // refuses, naming each step, a copy whose entries or files are not the ones recorded, and
    // one it was applied to already.
    // What diffArchives finds, as "kind older newer", with "hashed" where the comparison read
    // both: the k-th entry of a name meets the k-th, and only pairs of one size are read.
    void diffs_data() {
        QTest::addColumn<Items>("older");
        QTest::addColumn<Items>("newer");
        // Entries are counted from 1 on both sides, and a 0 stands for no partner: "removed 2 0"
        // is the second old entry, "added 0 4" the fourth new one.
        QTest::addColumn<QString>("changes");
        QTest::newRow("same") << Items{{"a", "1"}, {"b", "2"}} << Items{{"a", "1"}, {"b", "2"}}
                              << "";
        QTest::newRow("the second of a name changed")
            << Items{{"a", "1"}, {"a", "2"}, {"b", "x"}}
            << Items{{"a", "1"}, {"a", "3"}, {"b", "x"}} << "changed 2 2 hashed";
        // The old first a ("1") meets the new first a ("2"): the sizes agree, so both are read and
        // the pair counts as changed. The old second a finds no partner and is removed, although
        // its content is the one that survived.
        QTest::newRow("the first of two removed: the k-th still meets the k-th")
            << Items{{"a", "1"}, {"a", "2"}} << Items{{"a", "2"}}
            << "changed 1 1 hashed; removed 2 0";
        QTest::newRow("a third of a name added, moved entries unchanged")
            << Items{{"a", "1"}, {"b", "2"}, {"a", "3"}}
            << Items{{"b", "2"}, {"a", "1"}, {"a", "3"}, {"a", "4"}} << "added 0 4";
        // b goes from one byte to two, which is a change without reading, so no hashes appear. c
        // and d hold the same byte but differ in name, and are not paired as a renaming.
        QTest::newRow("another size is not read")
            << Items{{"b", "x"}, {"c", "y"}} << Items{{"b", "xy"}, {"d", "y"}}
            << "changed 1 1; removed 2 0; added 0 2";
    }
    void diffs() {
        QFETCH(Items, older);
        QFETCH(Items, newer);
        QFETCH(QString, changes);
        qb::CheckedFile olderFile, newerFile;
        olderFile.bind(str(m_dir.file("older.CDF", archiveOf(older))));
        newerFile.bind(str(m_dir.file("newer.CDF", archiveOf(newer))));
        olderFile.openForReading();
        newerFile.openForReading();
        const qb::Table olderTable = qb::readTable(olderFile);
        const qb::Table newerTable = qb::readTable(newerFile);
        const qb::ArchiveDiff diff = qb::diffArchives(olderFile, olderTable, newerFile, newerTable);
        QStringList found;
        for (const qb::EntryChange& change : diff.changes) {
            const char* kind = change.kind == qb::EntryChange::Kind::Added     ? "added"
                               : change.kind == qb::EntryChange::Kind::Removed ? "removed"
                                                                               : "changed";
            QString line = QString("%1 %2 %3").arg(kind).arg(change.older).arg(change.newer);
            if (change.olderHash && change.newerHash) {
                // The numbers of a change start at 1 and the lists at 0, hence the minus 1. The
                // hash is worked out again from the test's own data, so a hash taken from the
                // wrong entry is noticed.
                QCOMPARE(*change.olderHash, hashOf(older[std::size_t(change.older - 1)].data));
                QCOMPARE(*change.newerHash, hashOf(newer[std::size_t(change.newer - 1)].data));
                line += " hashed";
            }
            found << line;
        }
        QCOMPARE(found.join("; "), changes);
        QVERIFY(diff.notCompared.empty());
    }

    // The patch is recorded from the diff it is given, the one the report was printed from,
    // not from a pairing of its own: a change left out of the diff is left out of the patch.
    void patchRecordsTheDiffGiven() {
        const QString oldPath = m_dir.file("given-old.CDF", archiveOf({{"a", "1"}, {"b", "2"}}));
        const QString newPath = m_dir.file("given-new.CDF", archiveOf({{"a", "3"}, {"b", "4"}}));
        const QString files = m_dir.path("given-files");
        QVERIFY(QDir().mkpath(files));
        qb::CheckedFile oldFile, newFile;
        oldFile.bind(str(oldPath));
        newFile.bind(str(newPath));
        oldFile.openForReading();
        newFile.openForReading();
        const qb::Table oldTable = qb::readTable(oldFile);
        const qb::Table newTable = qb::readTable(newFile);
        qb::ArchiveDiff diff = qb::diffArchives(oldFile, oldTable, newFile, newTable);
        QCOMPARE(int(diff.changes.size()), 2);
        // Takes the change of a out of the diff. The two archives still differ in it, so a
        // recorder that compared them again would bring it back and give two steps.
        diff.changes.erase(diff.changes.begin());
        const std::vector<qb::PatchStep> steps =
            qb::recordPatch(oldFile, oldTable, newFile, newTable, diff, str(files));
        QCOMPARE(int(steps.size()), 1);
        QCOMPARE(QString::fromStdString(steps[0].name), QString("b"));
        QCOMPARE(steps[0].expectedHash, hashOf("2"));
        QCOMPARE(steps[0].fileHash, hashOf("4"));
    }

    void patches_data() {
        QTest::addColumn<Items>("base");
        QTest::addColumn<Items>("changed");
        QTest::addColumn<Items>("target");
        QTest::addColumn<QString>("spoilFile");
        QTest::addColumn<QString>("refusal");
        // Compared with kThree this gives each kind of step: two changes, three additions and the
        // removal of gamma. The second beta.bin is an addition with occurrence 2, which keeps it
        // apart from the changed one.
        const Items changed = {{"alpha.txt", "ALPHA"},
                               {"beta.bin", "new bytes"},
                               {"beta.bin", "a second"},
                               {QByteArray("\xe9t\xe9"), "accent"},
                               // Every control byte JSON has a short escape for.
                               {QByteArray("a\b\f\n\r\tz"), "controls"}};
        Items added = kThree;
        added.push_back({"delta", "DDD"});
        // Three names whose text does not lead back to their bytes: nothing but zeros, a letter
        // after the first zero, and a byte without a character. The patch has to carry the bytes
        // themselves. The lengths are given because the literals contain zeros.
        Items unfit = kThree;
        unfit.push_back({QByteArray(12, '\0'), "no name"});
        unfit.push_back({QByteArray("ab\0cd\0\0\0\0\0\0x", 12), "after zero"});
        unfit.push_back({QByteArray("\x81"), "undefined byte"});
        QTest::newRow("same as recorded") << kThree << changed << kThree << ""
                                          << "";
        QTest::newRow("changed entry differs")
            << kThree << changed << Items{kThree[0], {"beta.bin", "other"}, kThree[2]} << ""
            << "change \"beta.bin\": the entry is not the one recorded";
        QTest::newRow("removed entry missing")
            << kThree << changed << Items{kThree[0], kThree[1]} << ""
            << "remove \"gamma\": no such entry";
        QTest::newRow("file spoilt") << kThree << changed << kThree << "beta.bin"
                                     << "change \"beta.bin\": beta.bin is not the file recorded";
        // The target is already the result, so no step can go through, and the message has to name
        // them all in the order of the patch. Gamma is missing for the same reason and is reported
        // as absent.
        QTest::newRow("applied again")
            << kThree << changed << changed << ""
            << "change \"beta.bin\": already applied; add \"beta.bin\" (occurrence 2): already "
               "applied; add \"\xc3\xa9t\xc3\xa9\": already applied; add \"a\b\f\n\r\tz\": "
               "already applied; remove \"gamma\": no such entry";
        QTest::newRow("an add applied again") << kThree << added << added << ""
                                              << "add \"delta\": already applied";
        QTest::newRow("an add on another archive")
            << kThree << added << Items{{"delta", "other"}, kThree[0]} << ""
            << "add \"delta\": the archive has 1 entry of that name, the patch expects 0";
        // "spoilt" is as long as "accent": a file of the right size with other bytes.
        QTest::newRow("file swapped, same size")
            << kThree << changed << kThree << QString::fromUtf8("\xc3\xa9t\xc3\xa9")
            << QString::fromUtf8(
                   "add \"\xc3\xa9t\xc3\xa9\": \xc3\xa9t\xc3\xa9 is not the file recorded");
        QTest::newRow("names the text cannot give back") << kThree << unfit << kThree << ""
                                                         << "";
    }
    void patches() {
        QFETCH(Items, base);
        QFETCH(Items, changed);
        QFETCH(Items, target);
        QFETCH(QString, spoilFile);
        QFETCH(QString, refusal);
        const QString oldPath = m_dir.file("old.CDF", archiveOf(base));
        const QString newPath = m_dir.file("new.CDF", archiveOf(changed));
        const QString files = m_dir.path("patch-files");
        QDir(files).removeRecursively();
        QVERIFY(QDir().mkpath(files));
        qb::CheckedFile oldFile, newFile;
        oldFile.bind(str(oldPath));
        newFile.bind(str(newPath));
        oldFile.openForReading();
        newFile.openForReading();
        const qb::Table oldTable = qb::readTable(oldFile);
        const qb::Table newTable = qb::readTable(newFile);
        const std::vector<qb::PatchStep> recorded =
            qb::recordPatch(oldFile, oldTable, newFile, newTable,
                            qb::diffArchives(oldFile, oldTable, newFile, newTable), str(files));
        const std::string json = qb::patchJson(recorded);
        const std::vector<qb::PatchStep> steps = qb::parsePatchJson(json);
        // Reading the text and writing it again must give the same text. Applying the steps that
        // were read, not the recorded ones, then tests the whole way through the file format.
        QCOMPARE(qb::patchJson(steps), json);
        if (!spoilFile.isEmpty())
            writeFile(files + "/" + spoilFile, "spoilt");
        // Has to be read before fresh below, which empties the folder that new.CDF lies in.
        const QByteArray wanted = readFile(newPath);
        fresh(archiveOf(target));
        const QByteArray before = readFile(m_archive);
        try {
            qb::applyPatch(str(m_archive), steps, str(files), {});
            QVERIFY(refusal.isEmpty());
            // Whole files can be compared because both archives were built with the same prefix
            // and reserved word, and applying rebuilds the data contiguously as archiveOf does.
            QCOMPARE(readFile(m_archive), wanted);
        } catch (const qb::Failure& failure) {
            // Exactly the failing steps, no others.
            QCOMPARE(QString(failure.what()), "Nothing written: " + refusal);
            QCOMPARE(readFile(m_archive), before);
            QVERIFY(!QFile::exists(m_archive + ".bak"));
        }
    }

    // A patch of the first version still applies; its add recorded no count, so it is not
    // checked, and applied again it adds again. Written out again it stays of the first version,
    // which the second's reading would refuse for the count it lacks.
    void firstVersionPatch() {
        // Written by hand in the older form, where an add has no "expect". The hash is worked out
        // from the bytes of "extra", so the file itself passes its check.
        const std::string json =
            "{\"quellbrand-patch\":1,\"steps\":[{\"action\":\"add\",\"name\":\"delta\","
            "\"occurrence\":1,\"file\":\"extra\",\"data\":{\"size\":12,\"xxh3\":\"" +
            qb::hashText(hashOf("0123456789AB")) + "\"}}]}";
        const std::vector<qb::PatchStep> steps = qb::parsePatchJson(json);
        const std::string written = qb::patchJson(steps);
        QVERIFY(QByteArray::fromStdString(written).startsWith("{\"quellbrand-patch\":1,"));
        QCOMPARE(qb::patchJson(qb::parsePatchJson(written)), written);
        Items expected = kThree;
        qb::EditOptions noBackup;
        noBackup.backup = false;
        // The first round gives four entries and the second five, with "delta" twice. In a patch
        // of the second version the recorded count would have refused the second round.
        for (int time = 0; time < 2; ++time) {
            qb::applyPatch(str(m_archive), steps, str(m_dir.path()), noBackup);
            expected.push_back({"delta", "0123456789AB"});
            QCOMPARE(itemsOf(m_archive), expected);
        }
    }

    // Patches that say two things of one entry are refused whole, before the archive is read.
    void contradictoryPatches_data() {
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QString>("refusal");
        // The refusal comes from comparing the steps with one another, so their sizes and hashes
        // need not fit anything in the archive.
        const QByteArray change = R"({"action":"change","name":"beta.bin","occurrence":1,)"
                                  R"("expect":{"size":1,"xxh3":"0000000000000000"},)"
                                  R"("file":"extra","data":{"size":12,"xxh3":"0000000000000000"}})";
        const QByteArray remove = R"({"action":"remove","name":"beta.bin","occurrence":1,)"
                                  R"("expect":{"size":1,"xxh3":"0000000000000000"}})";
        const QByteArray add = R"({"action":"add","name":"beta.bin","occurrence":1,)"
                               R"("expect":{"count":0},)"
                               R"("file":"extra","data":{"size":12,"xxh3":"0000000000000000"}})";
        const QString twice = "Nothing written: the patch has more than one step on \"beta.bin\"";
        QTest::newRow("two changes") << change + "," + change << twice;
        QTest::newRow("change and remove") << change + "," + remove << twice;
        QTest::newRow("remove and add") << remove + "," + add << twice;
        // An addition as occurrence 1 says that the entry is the first of its name, while a count
        // of 1 says that one is there already. The step contradicts itself, without a second one.
        QTest::newRow("add among the expected")
            << QByteArray(add).replace("\"count\":0", "\"count\":1")
            << "Nothing written: add \"beta.bin\" expects 1 entry of that name already";
    }
    void contradictoryPatches() {
        QFETCH(QByteArray, steps);
        QFETCH(QString, refusal);
        const QByteArray before = readFile(m_archive);
        // Parsing stands outside the try block on purpose: these texts are well formed, and a
        // refusal from the parser must not pass for the one applyPatch owes.
        const std::vector<qb::PatchStep> parsed =
            qb::parsePatchJson(R"({"quellbrand-patch":2,"steps":[)" + steps.toStdString() + "]}");
        try {
            qb::applyPatch(str(m_archive), parsed, str(m_dir.path()), {});
            QFAIL("applied");
        } catch (const qb::Failure& failure) {
            QCOMPARE(QString(failure.what()), refusal);
        }
        QCOMPARE(readFile(m_archive), before);
    }

    // Standard JSON as other programs write it is read; what is not JSON, or says a key twice,
    // is refused saying where.
    void patchTexts_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("refusal"); // empty: read, and the first step's name is "name"
        QTest::addColumn<QString>("name");
        // Both parts go into the text as they are, so a caller supplies the quotation marks of the
        // name itself. That also lets the rows below slip a further key or a broken byte into the
        // step.
        const auto remove = [](const QByteArray& name, const QByteArray& more = "") {
            return R"({"quellbrand-patch":2,"steps":[{"action":"remove","name":)" + name +
                   R"(,"occurrence":1,"expect":{"size":1,"xxh3":"0000000000000000"})" + more +
                   "}]}";
        };
        QTest::newRow("escaped letters")
            << remove(R"("\u00e9t\u00E9")") << "" << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
        QTest::newRow("an escaped C1 control")
            << remove(R"("x\u009d")") << "" << QString::fromUtf8("x\xc2\x9d");
        QTest::newRow("true, false and null beside")
            << remove(R"("x")", R"(,"note":[true,false,null,1.5e3,{}])") << ""
            << "x";
        QTest::newRow("laid out as json.dump(indent=2) does")
            << QByteArray("{\n  \"quellbrand-patch\": 2,\n  \"steps\": [\n    {\n      "
                          "\"action\": \"remove\",\n      \"name\": \"x\",\n      "
                          "\"occurrence\": 1,\n      \"expect\": {\n        \"size\": 1,\n"
                          "        \"xxh3\": \"0000000000000000\"\n      }\n    }\n  ]\n}\n")
            << ""
            << "x";
        QTest::newRow("an add of the first version, without a count")
            << QByteArray(R"({"quellbrand-patch":1,"steps":[{"action":"add","name":"x",)"
                          R"("occurrence":1,"file":"x","data":{"size":1,)"
                          R"("xxh3":"0000000000000000"}}]})")
            << ""
            << "x";
        QTest::newRow("an add without a count")
            << QByteArray(R"({"quellbrand-patch":2,"steps":[{"action":"add","name":"x",)"
                          R"("occurrence":1,"file":"x","data":{"size":1,)"
                          R"("xxh3":"0000000000000000"}}]})")
            << "The patch lacks \"expect\""
            << "";
        QTest::newRow("steps twice")
            << QByteArray(R"({"quellbrand-patch":2,"steps":[],"steps":[{"action":"remove"}]})")
            << "The patch is not valid: the key \"steps\" appears twice in the top object"
            << "";
        // The second "name" comes in through the name argument. A parser that quietly kept the
        // last key would name the entry y; the refusal gives the place as a path instead.
        QTest::newRow("a step's key twice")
            << remove(R"("x","name":"y")")
            << "The patch is not valid: the key \"name\" appears twice in the object at /steps/0"
            << "";
        // JSON does not allow a number to begin with 0 and go on. In the second line the 0 is
        // character 16, so the error is reported at the 1 behind it, in column 17.
        QTest::newRow("a leading zero")
            << QByteArray("{\"quellbrand-patch\":2,\n\"steps\":[],\"x\":01}")
            << "The patch is not valid JSON at line 2, column 17: syntax error"
            << "";
        QTest::newRow("not UTF-8") << remove("\"\xe9\"") << "The patch is not valid JSON at line 1"
                                   << "";
        QTest::newRow("a fraction for a count")
            << QByteArray(R"({"quellbrand-patch":1.0,"steps":[]})")
            << "The patch has something else where a whole number belongs"
            << "";
        // The largest number that 64 unsigned bits hold, too large for a signed 64-bit one. Taken
        // over unchecked it could turn into -1.
        QTest::newRow("a count past 64 bits")
            << QByteArray(R"({"quellbrand-patch":18446744073709551615,"steps":[]})")
            << "The patch has something else where a whole number belongs"
            << "";
        // The first byte is 79 in hexadecimal, the letter y, while the text says x. Text and bytes
        // must agree, or a reader would see one name and the archive would get another.
        QTest::newRow("name bytes of another name")
            << QByteArray(R"({"quellbrand-patch":2,"steps":[{"action":"add","name":"x",)"
                          R"("name-bytes":"790000000000000000000000","occurrence":1,)"
                          R"("expect":{"count":0},"file":"x","data":{"size":1,)"
                          R"("xxh3":"0000000000000000"}}]})")
            << "The patch's name bytes of \"x\" spell another name"
            << "";
    }
    void patchTexts() {
        QFETCH(QByteArray, json);
        QFETCH(QString, refusal);
        QFETCH(QString, name);
        try {
            const std::vector<qb::PatchStep> steps = qb::parsePatchJson(json.toStdString());
            QVERIFY(refusal.isEmpty());
            // Access by at() makes an empty list of steps throw std::out_of_range, which is not a
            // Failure, so it cannot be mistaken for an expected refusal.
            QCOMPARE(QString::fromStdString(steps.at(0).name), name);
        } catch (const qb::Failure& failure) {
            QVERIFY2(!refusal.isEmpty() && QString(failure.what()).startsWith(refusal),
                     failure.what());
        }
    }

    // Another program swaps a patch's file for one of the same size at any moment of apply,
    // checks or rebuild: the swapped bytes never reach the archive.
    void patchFileSwappedMeanwhile() {
        const QByteArray original = readFile(m_archive);
        const Command apply = applying(true);
        int opens = 0;
        {
            FaultyHost counting;
            // Here the fault does no harm: its action just counts the openings of "extra". Raising
            // 'times' keeps it active for the whole run, where the real swap below is to happen at
            // a single opening.
            FaultyHost::Fault count = FaultyHost::meanwhile(Op::Open, "extra", [&] { ++opens; });
            count.times = 1 << 30;
            counting.add(count);
            apply({});
        }
        // The first open is the test's own, recording the patch.
        QVERIFY(opens >= 3);
        // Starts at 1, since the opening numbered 0 is where the patch gets its hash; a file
        // swapped then would be recorded as the right one. With 3 openings the swap is tried at
        // the second and the third.
        for (int k = 1; k < opens && !QTest::currentTestFailed(); ++k) {
            // Puts the original "extra" back as well, which the round before had overwritten.
            fresh(original);
            QString text;
            {
                FaultyHost host;
                // The new content is 12 bytes long like the old, so the size gives nothing away
                // and the hash has to notice. The file is overwritten just as the command opens
                // it.
                host.add(FaultyHost::meanwhile(Op::Open, "extra", [&] {
                             writeFile(m_dir.path("extra"), "SWAPPEDBYTES");
                         }).after(k));
                try {
                    apply({});
                } catch (const qb::Failure& failure) {
                    text = failure.what();
                }
            }
            // A run that went through leaves the text empty and fails, so applying has to refuse
            // at each of these moments and say which file was at fault.
            QVERIFY2(text.contains("extra"), qPrintable(QString("open %1: %2").arg(k).arg(text)));
            QCOMPARE(readFile(m_archive), original);
            QCOMPARE(strays(m_dir.path(), {"edit.CDF", "extra", "short"}), QStringList());
        }
    }

    void malformedPatches_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("not json") << QByteArray("{") << "not valid JSON";
        QTest::newRow("other version")
            << QByteArray(R"({"quellbrand-patch":3,"steps":[]})") << "version";
        QTest::newRow("bad escape")
            << QByteArray(R"({"quellbrand-patch":1,"steps":["\uzzzz"]})") << "not valid JSON";
        // The name of the file is checked while the text is parsed, so a path leading upwards is
        // refused before any file is opened.
        QTest::newRow("file outside")
            << QByteArray(R"({"quellbrand-patch":1,"steps":[{"action":"add","name":"x",)"
                          R"("occurrence":1,"file":"../x","data":{"size":1,)"
                          R"("xxh3":"0000000000000000"}}]})")
            << "outside its folder";
        QTest::newRow("a sign without digits")
            << QByteArray(R"({"quellbrand-patch":-,"steps":[]})") << "not valid JSON";
        QTest::newRow("steps not a list")
            << QByteArray(R"({"quellbrand-patch":1,"steps":"all"})") << "where a list belongs";
        QTest::newRow("size as text")
            << QByteArray(R"({"quellbrand-patch":1,"steps":[{"action":"remove","name":"x",)"
                          R"("occurrence":1,"expect":{"size":"1","xxh3":"0000000000000000"}}]})")
            << "where a whole number belongs";
        QTest::newRow("bad hash")
            << QByteArray(R"({"quellbrand-patch":1,"steps":[{"action":"remove","name":"x",)"
                          R"("occurrence":1,"expect":{"size":1,"xxh3":"12"}}]})")
            << "malformed hash";
    }
    void malformedPatches() {
        QFETCH(QByteArray, json);
        QFETCH(QString, refusal);
        QString text;
        try {
            qb::parsePatchJson(json.toStdString());
        } catch (const qb::Failure& failure) {
            text = failure.what();
        }
        // A text that parsed without complaint gives an empty string and fails here, since no row
        // expects an empty refusal.
        QVERIFY2(text.contains(refusal), qPrintable(text));
    }

    // Pack fails at each write, sync and rename in turn: no archive and no temporary file.
    void packFailures() {
        const QString folder = m_dir.path("to-pack");
        QVERIFY(QDir().mkpath(folder));
        writeFile(folder + "/one", "1");
        writeFile(folder + "/two", "22");
        const QString target = m_dir.path("packed.CDF");
        std::vector<std::string> skipped;
        const auto pack = [&] { qb::packFolder(str(folder), str(target), "", {}, skipped); };
        // The counting run also produces the archive that the next line checks, so a pack without
        // faults is tested on the way.
        const std::map<Op, int> counts = callsOf({Op::Write, Op::Sync, Op::Publish}, pack);
        QCOMPARE(itemsOf(target), (Items{{"one", "1"}, {"two", "22"}}));
        // Taken after the first pack, so it includes packed.CDF. That file would not count as a
        // stray later, which is why its absence is checked on its own.
        const QStringList before = m_dir.files();
        eachCall(counts, [&](const FaultyHost::Fault& fault, const QString& where) {
            // Without this the pack would be refused because the target exists, and the test would
            // pass without reaching the fault.
            QFile::remove(target);
            FaultyHost host;
            host.add(fault); // and every call after it
            QVERIFY_THROWS_EXCEPTION(qb::Failure, pack());
            QVERIFY2(!QFile::exists(target), qPrintable(where));
            QCOMPARE(strays(m_dir.path(), before), QStringList{});
        });
    }

    // Random archives and random sequences of the commands; after each step every entry is
    // what a model says, and restore brings back the previous archive byte for byte.
    void randomSequences() {
        // The fixed seed makes a failing sequence come back on the next run with the same standard
        // library; the numbers the distributions make from it may differ between libraries.
        std::mt19937 random(1414);
        const auto pick = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        const auto bytes = [&](int n) {
            QByteArray out(n, Qt::Uninitialized);
            for (char& c : out)
                c = char(pick(0, 255));
            return out;
        };
        // One to twelve lower-case letters, so any such name is valid. Short ones may well repeat,
        // which is wanted: the commands find entries by row and must not mix up two of one name.
        const auto name = [&] {
            QByteArray out;
            for (int i = pick(1, 12); i > 0; --i)
                out += char(pick('a', 'z'));
            return out;
        };
        for (int round = 0; round < 30; ++round) {
            Items model;
            for (int i = pick(0, 6); i > 0; --i)
                model.push_back({name(), bytes(pick(0, 40))});
            // The archive may have no entries at all, a negative reserved word and a hole of up to
            // 9 bytes. The model holds none of these, as the commands are not meant to let them
            // affect an entry.
            fresh(archiveOf(model, "", pick(-5, 5), pick(0, 9)));
            // One step back is remembered and no more, because a new change replaces the way back
            // of the one before it.
            QByteArray previous;
            Items previousModel;
            bool canRestore = false;
            for (int step = 0; step < 12; ++step) {
                const QByteArray before = readFile(m_archive);
                const Items modelBefore = model;
                qb::EditOptions options;
                // Four changes in five keep a backup. The fifth must also take away an older one,
                // which the bookkeeping at the end of the step expects.
                options.backup = pick(0, 4) > 0;
                const auto n = std::int32_t(model.size());
                const int kind = pick(0, 6);
                // Assumed true and cleared by the branches that change nothing of their own. Kind
                // 6 goes to the last branch, and so do removing, renaming and replacing when the
                // archive is empty.
                bool changes = true;
                if (kind == 0) {
                    const Item item{name(), bytes(pick(0, 30))};
                    writeFile(m_dir.path("new"), item.data);
                    qb::addEntry(str(m_archive), str(m_dir.path("new")), item.name.toStdString(),
                                 options);
                    model.push_back(item);
                } else if (kind == 1 && n > 0) {
                    const int i = pick(0, n - 1);
                    qb::removeEntry(str(m_archive), i, options);
                    model.erase(model.begin() + i);
                } else if (kind == 2 && n > 0) {
                    const int i = pick(0, n - 1);
                    model[std::size_t(i)].name = name();
                    qb::renameEntry(str(m_archive), i, model[std::size_t(i)].name.toStdString(),
                                    options);
                } else if (kind == 3) {
                    qb::compactArchive(str(m_archive), options);
                } else if (kind == 4 && n > 0) {
                    const int i = pick(0, n - 1);
                    Item& item = model[std::size_t(i)];
                    const QByteArray data = bytes(pick(0, 50));
                    writeFile(m_dir.path("new"), data);
                    // Growing is asked for just when the data needs it, so both ways of replacing
                    // come up, and a refusal would be a fault.
                    const bool grow = data.size() > item.data.size();
                    qb::replaceOrGrow(str(m_archive), i, str(m_dir.path("new")), grow, options);
                    // Mirrors the in-place rule: shorter data overwrites the start and the rest
                    // stays, so "abcdef" replaced by "xy" is "xycdef". Grown data takes the entry
                    // over as a whole.
                    item.data = grow ? data : item.data.replace(0, data.size(), data);
                } else if (kind == 5) {
                    // A restore does not count as a change that could itself be taken back, so the
                    // remembered state is left alone and the way back is marked as used below.
                    changes = false;
                    if (canRestore) {
                        qb::restoreArchive(str(m_archive), {});
                        QCOMPARE(readFile(m_archive), previous);
                        model = previousModel;
                    } else {
                        // After a restore, after a change without a backup or before the first
                        // change there is nothing to go back to, and asking for it must be refused
                        // and leave the archive alone.
                        QVERIFY_THROWS_EXCEPTION(qb::Failure,
                                                 qb::restoreArchive(str(m_archive), {}));
                    }
                    canRestore = false;
                } else {
                    changes = false;
                }
                QCOMPARE(itemsOf(m_archive), model);
                // The state before the step becomes the one a restore must bring back. Without a
                // backup it is noted too, but canRestore stays false until the next change that
                // keeps one.
                if (changes) {
                    previous = before;
                    previousModel = modelBefore;
                    canRestore = options.backup;
                }
                // The names are those that may exist at some step, with no word on which should; a
                // forgotten temporary file is the thing looked for. What a backup contains is
                // tested by the restores.
                QCOMPARE(strays(m_dir.path(), {"edit.CDF", "edit.CDF.bak", "edit.CDF.bak.record",
                                               "edit.CDF.undo", "new", "extra", "short"}),
                         QStringList());
                // A failed comparison in this function returns by itself. This also stops the
                // sequence after a failure reported inside a helper, where later steps would just
                // repeat it.
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
};

// Starts the tests with a QCoreApplication and no window system, so they run without a display.
// The moc output is included below because the class with Q_OBJECT is defined in this source and
// not in a header.
QTEST_GUILESS_MAIN(TestEdit)
#include "test_edit.moc"
