// The archive layout and entry names as text.

#include "fixtures.h"

#include "archive/cdf_build.h"
#include "archive/cdf_format.h"
#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/entry_data.h"
#include "archive/failure.h"
#include "archive/hash.h"
#include "archive/names.h"
#include "archive/radix_sort.h"
#include "archive/table.h"

#include <QTest>

#include <deque>
#include <iconv.h>
#include <map>
#include <random>

#include <limits>

using namespace fixtures;

// Checks the archive code at byte level, from single integers and names up to whole tables and the
// contents of two archives. Small cases compare against bytes and numbers written out by hand;
// large ones build random tables from fixed seeds and compare the result with a slower, simpler
// model computed in the test itself. Qt Test runs each private slot, and a slot with a partner
// ending in _data runs once for each row the partner adds, fetching the columns by name. The tests
// share only the scratch folder m_dir, where archives built in memory are written before they are
// opened.
class TestFormat : public QObject {
    Q_OBJECT

    Scratch m_dir;

    // Writes bytes to a file and opens it as an archive.
    void openBytes(qb::CheckedFile& file, const QByteArray& bytes) {
        // The name is the same for each call, so a second call within a test writes over the file
        // that the first one still has open. A test that opens two files this way must pass the
        // same bytes both times, as recordsCopiedOrInPlace does.
        const QString target = m_dir.file(QStringLiteral("a.CDF"), bytes);
        file.bind(target.toStdString());
        file.open();
    }

private slots:
    void integers_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("value");
        // The length 4 has to be given: without it QByteArray would stop at the first zero byte
        // and this row would hold one byte instead of four.
        QTest::newRow("one") << QByteArray("\x01\x00\x00\x00", 4) << 1;
        QTest::newRow("little-endian") << QByteArray("\x78\x56\x34\x12", 4) << 0x12345678;
        QTest::newRow("minus one") << QByteArray("\xff\xff\xff\xff", 4) << -1;
        QTest::newRow("smallest") << QByteArray("\x00\x00\x00\x80", 4)
                                  << std::numeric_limits<int>::min();
    }
    void integers() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, value);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        // Each row is used in both directions. For 78 56 34 12 the decoder must give 0x12345678,
        // and encoding that number must give back the same four bytes, lowest first.
        QCOMPARE(qb::decodeInt32(raw), value);
        std::uint8_t encoded[4];
        qb::encodeInt32(value, encoded);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(encoded), 4), bytes);
    }

    void nameRule_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("text");
        // A name that fills its field has no terminating zero, so the reader has to stop at twelve
        // bytes by itself.
        QTest::newRow("twelve non-zero bytes")
            << QByteArray("ABCDEFGHIJKL") << QByteArray("ABCDEFGHIJKL");
        // The text ends at the first zero whatever follows it, so a field that starts with a zero
        // is an empty name although eleven letters come after.
        QTest::newRow("first byte zero") << QByteArray("\0BCDEFGHIJKL", 12) << QByteArray();
        QTest::newRow("two letters, zero, nine more")
            << QByteArray("ab\0defghijkl", 12) << QByteArray("ab");
        QTest::newRow("no trimming")
            << QByteArray(" a b \0\0\0\0\0\0\0", 12) << QByteArray(" a b ");
    }
    void nameRule() {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, text);
        // The field starts uninitialised, so each row must supply exactly twelve bytes: fewer
        // would leave stray values in it, more would write past its end.
        qb::NameField name;
        std::copy(field.begin(), field.end(), name.begin());
        QCOMPARE(QByteArray::fromStdString(qb::nameText(name)), text);
    }

    // The header takes 20 bytes (12 of prefix, 4 of count, 4 reserved) and a record takes 20 (12
    // of name, 4 of offset, 4 of size). Two records after the header therefore leave the read
    // position at 20 + 2 * 20 = 60. The odd prefix and the offset -5 must come through without an
    // error, since judging values is not the readers' task.
    void headerAndRecords() {
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, 2, "PREFIX-ANY!!", -99);
        qb::appendRecord(bytes, "first", 60, 3);
        qb::appendRecord(bytes, "second", -5, 2147483647);
        qb::CheckedFile file;
        openBytes(file, toBytes(bytes));
        const qb::ArchiveHeader header = qb::readArchiveHeader(file);
        QCOMPARE(header.count, 2);
        QCOMPARE(header.reserved, -99);
        // The readers take no position: each one continues where the last one stopped, so the
        // header must be read first and the records in table order.
        const qb::EntryRecord first = qb::readEntryRecord(file);
        QCOMPARE(qb::nameText(first.name), std::string("first"));
        // The offset is stored before the size.
        QCOMPARE(first.offset, 60);
        QCOMPARE(first.size, 3);
        const qb::EntryRecord second = qb::readEntryRecord(file);
        QCOMPARE(second.offset, -5);
        QCOMPARE(second.size, 2147483647);
        QCOMPARE(file.position(), 60);
    }

    // A table read record by record as copies and read in place gives the same records and the
    // same positions, also where records cross what the file reads ahead, and a cut-off last
    // record fails both ways alike.
    void recordsCopiedOrInPlace_data() {
        QTest::addColumn<int>("cut");
        QTest::newRow("whole table") << 0;
        // The size is the last field of a record, so taking 2 bytes off the end leaves half of it.
        QTest::newRow("last record cut in its size") << 2;
        // Of the last record's 20 bytes 5 remain, which is less than its 12-byte name.
        QTest::newRow("last record cut in its name") << 15;
    }
    void recordsCopiedOrInPlace() {
        QFETCH(int, cut);
        // Enough records for several read-aheads, none of which ends on a record's end.
        constexpr int kRecords = 10000;
        // The whole table takes 20 + 10000 * 20 = 200020 bytes. The longest name, "r79182081", has
        // nine characters and so fits its field, and offsets and sizes run into negative numbers
        // to show that both ways of reading keep the sign.
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, kRecords);
        for (int i = 0; i < kRecords; ++i)
            qb::appendRecord(bytes, "r" + std::to_string(i * 7919), i * 3 - 5000, -i);
        bytes.resize(bytes.size() - std::size_t(cut));
        qb::CheckedFile copies, inPlace;
        openBytes(copies, toBytes(bytes));
        openBytes(inPlace, toBytes(bytes));
        qb::readArchiveHeader(copies);
        qb::readArchiveHeader(inPlace);
        // The comparison counts as 1 when something was cut, so the loop then stops after 9999
        // records and leaves the damaged one to the failure checks below.
        for (int i = 0; i < kRecords - (cut > 0); ++i) {
            // Both files advance by one record in each turn, so the copy and the view describe the
            // same record i. Reading from one file twice in a turn would put them out of step.
            const qb::EntryRecord copy = qb::readEntryRecord(copies);
            const qb::EntryRecordView view(inPlace);
            QVERIFY(std::equal(copy.name.begin(), copy.name.end(), view.name()));
            QCOMPARE(view.offset(), copy.offset);
            QCOMPARE(view.size(), copy.size);
            QCOMPARE(inPlace.position(), copies.position());
        }
        if (cut > 0) {
            QB_VERIFY_IO_FAILURE(qb::io::ReadBeyondEnd, qb::readEntryRecord(copies));
            QB_VERIFY_IO_FAILURE(qb::io::ReadBeyondEnd, qb::EntryRecordView{inPlace});
            QCOMPARE(inPlace.position(), copies.position());
        }
        // This holds for the cut tables too: a read that fails for lack of bytes still leaves the
        // position at the end of the file, for instance at 200018 after a cut of 2.
        QCOMPARE(inPlace.position(), std::int64_t(bytes.size()));
    }

    void smallestArchives() {
        // Twenty bytes with a count of 0 is a whole archive.
        std::vector<std::uint8_t> empty;
        qb::appendHeader(empty, 0);
        QCOMPARE(empty.size(), std::size_t{20});

        // One entry costs 20 bytes of header, 20 of record and its data, here 20 + 20 + 3 = 43,
        // and the data starts right after the table, at 40.
        const std::vector<std::uint8_t> one = qb::buildArchive({{"abc", {'x', 'y', 'z'}}});
        QCOMPARE(one.size(), std::size_t{43});
        qb::CheckedFile file;
        openBytes(file, toBytes(one));
        QCOMPARE(qb::readArchiveHeader(file).count, 1);
        const qb::EntryRecord record = qb::readEntryRecord(file);
        QCOMPARE(record.offset, 40);
        QCOMPARE(record.size, 3);
        // Taking everything from 40 on, not just three bytes, also shows that nothing follows the
        // data.
        QCOMPARE(toBytes(one).mid(40), QByteArray("xyz"));
    }

    void cutOffHeaderOrRecord_data() {
        QTest::addColumn<int>("length");
        // The lengths fall into the three header fields in turn: the prefix covers bytes 0 to 11,
        // the count 12 to 15 and the reserved word 16 to 19. A length of 19 lacks a single byte of
        // the header.
        QTest::newRow("inside the prefix") << 5;
        QTest::newRow("inside the count") << 14;
        QTest::newRow("inside the reserved word") << 19;
    }
    void cutOffHeaderOrRecord() {
        QFETCH(int, length);
        qb::CheckedFile file;
        openBytes(file, rawArchive(1, {}).left(length));
        QB_VERIFY_IO_FAILURE(qb::io::ReadBeyondEnd, qb::readArchiveHeader(file));
    }

    // Each span's data gathered from the visits must be the file's bytes there, held whole or
    // read through the window, whatever the spans' order, overlaps and empty ones.
    void spansHeldOrWindowed_data() {
        QTest::addColumn<qint64>("limit");
        QTest::newRow("held whole") << qint64{1 << 20};
        // The limit is compared with the distance from the lowest to the highest byte any
        // non-empty span needs, 3000 - 10 = 2990, not with the file's 3000 bytes. A limit equal to
        // that distance still allows holding it.
        QTest::newRow("exactly the stretch") << qint64{2990};
        QTest::newRow("one byte short: windowed") << qint64{2989};
        QTest::newRow("nothing held") << qint64{0};
    }
    void spansHeldOrWindowed() {
        QFETCH(qint64, limit);
        QByteArray bytes(3000, '\0');
        // Multiples of 7 alone would repeat every 256 bytes, and data taken from a place 256 bytes
        // off would look right. Adding i / 251 breaks that: byte 0 is 0, while byte 256 is 1792 +
        // 1, which is 1 after cutting to eight bits.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + i / 251);
        qb::CheckedFile file;
        openBytes(file, bytes);
        // The stretch with data runs from 10 to 3000.
        const std::vector<qb::EntrySpan> spans = {{2000, 1000}, {10, 5},   {0, 0},  {12, 30},
                                                  {2999, 1},    {5000, 0}, {10, 5}, {500, 1200}};
        std::vector<QByteArray> seen(spans.size());
        std::vector<int> empties(spans.size(), 0);
        // The index passed to the visitor refers to the caller's order of spans, whatever order
        // the file is read in. A span may arrive in several pieces, so they are appended, which
        // gives the right bytes only if the pieces of one span come in ascending order.
        qb::readSpansHeld(file, spans, limit, [&](std::size_t i, const char* data, std::size_t n) {
            if (n == 0)
                ++empties[i];
            seen[i].append(data, qsizetype(n));
        });
        for (std::size_t i = 0; i < spans.size(); ++i) {
            QCOMPARE(seen[i], bytes.mid(qsizetype(spans[i].offset), qsizetype(spans[i].size)));
            // An empty span must be visited exactly once with length 0, even {5000, 0}, which lies
            // past the end of the file, and a span with data must never be visited with length 0.
            QCOMPARE(empties[i], spans[i].size == 0 ? 1 : 0);
        }
    }

    void recordsThatFit_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("fit");
        // The count is the upper limit when the file has room for more: (179 - 20) / 20 gives 7
        // whole records, of which the header claims 3.
        QTest::newRow("all there") << qint64(20 + 3 * 20 + 99) << 3 << 3;
        // Only whole records count: after the header 47 bytes remain, which is 2 records and 7
        // bytes over. The claimed count must not drive any allocation or product that could
        // overflow, so the largest int is used here.
        QTest::newRow("huge count, small file") << qint64(20 + 2 * 20 + 7) << 2147483647 << 2;
        QTest::newRow("header only") << qint64(20) << 1000 << 0;
        QTest::newRow("negative count") << qint64(1000) << -4 << 0;
        QTest::newRow("zero count") << qint64(1000) << 0 << 0;
    }
    void recordsThatFit() {
        QFETCH(qint64, length);
        QFETCH(int, count);
        QFETCH(int, fit);
        QCOMPARE(qb::recordsThatFit(length, count), fit);
    }

    // Every byte against the system's own converter. The five bytes Windows-1252 leaves
    // undefined, which the converter refuses, keep their single-byte value.
    void windows1252() {
        // iconv_open takes the target encoding first. Naming the byte order in UTF-16LE fixes how
        // the two output bytes are put together below and keeps a byte order mark out of the
        // output.
        const iconv_t converter = ::iconv_open("UTF-16LE", "CP1252");
        QVERIFY(converter != reinterpret_cast<iconv_t>(-1));
        std::string bytes(256, '\0');
        for (int b = 0; b < 256; ++b)
            bytes[std::size_t(b)] = static_cast<char>(b);
        // The decoder gets a bare pointer and writes one unit for each input byte, so the buffer
        // must already have the full 256 units.
        std::u16string decoded(bytes.size(), u'?');
        qb::decodeWindows1252(bytes, decoded.data());
        QList<int> undefined;
        for (int b = 0; b < 256; ++b) {
            // iconv moves the pointers and counts it is given, so each byte gets fresh ones.
            // Converting byte by byte also keeps a refused byte from stopping those after it.
            char in = bytes[std::size_t(b)];
            unsigned char out[4] = {};
            char* inAt = &in;
            char* outAt = reinterpret_cast<char*>(out);
            std::size_t inLeft = 1, outLeft = sizeof out;
            // This is the value that stays when the converter refuses the byte, so 0x81 is
            // expected as U+0081. Otherwise the two output bytes replace it: 0x80 converts to AC
            // 20, which makes 0x20AC.
            char16_t expected = char16_t(b);
            if (::iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == std::size_t(-1))
                undefined << b;
            else
                expected = char16_t(out[0] | out[1] << 8);
            // Comparing texts makes a failure name the byte and both characters, where bare
            // numbers would not tell which turn of the loop failed.
            const auto shown = [b](char16_t unit) {
                return QStringLiteral("%1 -> U+%2").arg(b, 2, 16).arg(int(unit), 4, 16, QChar('0'));
            };
            QCOMPARE(shown(decoded[std::size_t(b)]), shown(expected));
        }
        ::iconv_close(converter);
        QCOMPARE(undefined, (QList<int>{0x81, 0x8d, 0x8f, 0x90, 0x9d}));
    }

    // The table checks on tables large enough to be sorted on several threads, against plain
    // models: a map of names for duplicates and matches, a comparison sort for overlaps.
    void checksAgainstModels_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("shuffled");
        QTest::newRow("a few entries, names repeated") << 40 << 7 << true;
        QTest::newRow("many, in order, all names distinct") << 90000 << 90000 << false;
        QTest::newRow("many, shuffled, names repeated") << 90000 << 30000 << true;
        QTest::newRow("many, shuffled, all names distinct") << 90000 << 90000 << true;
    }
    void checksAgainstModels() {
        QFETCH(int, count);
        QFETCH(int, names);
        QFETCH(bool, shuffled);
        // The seed depends only on the row, so a failing row fails again with the same tables.
        std::mt19937 random(std::uint32_t(count + names));
        const auto table = [&](int n) {
            std::vector<qb::EntryRecord> records(std::size_t(n), qb::EntryRecord{});
            for (int i = 0; i < n; ++i) {
                // The longest name is "n89999", six bytes, so at least six zeros follow it in the
                // zeroed field. The key function below relies on that zero.
                const std::string name = "n" + std::to_string(int(random() % unsigned(names)));
                qb::NameField& field = records[std::size_t(i)].name;
                std::copy(name.begin(), name.end(), field.begin());
                // Some with bytes left behind the name's zero, which are no part of the name.
                if (random() % 3u == 0)
                    for (std::size_t k = name.size() + 1; k < field.size(); ++k)
                        field[k] = std::uint8_t(random());
                // Offsets are 3 apart while sizes run from 0 to 4, so even the ordered table has
                // overlaps: an entry of size 4 at 20 ends at 24, one byte into the entry that
                // starts at 23.
                records[std::size_t(i)].offset = 20 + 3 * (shuffled ? int(random() % 100000u) : i);
                records[std::size_t(i)].size = int(random() % 5u);
            }
            return records;
        };
        const std::vector<qb::EntryRecord> older = table(count), newer = table(count + 11);
        using Key = std::string;
        // The string is built up to the first zero, so bytes left behind it do not make two equal
        // names differ. It needs such a zero, and a twelve-byte name would make it read on into
        // the offset.
        const auto key = [](const qb::EntryRecord& r) {
            return Key(reinterpret_cast<const char*>(r.name.data()));
        };

        std::map<Key, std::int64_t> first;
        std::vector<std::pair<std::int64_t, std::int64_t>> duplicates;
        for (std::size_t i = 0; i < older.size(); ++i) {
            // Positions count from 1, as the checks report them. emplace leaves an existing entry
            // alone, so each repeat is paired with the first holder of the name, not the previous
            // one: the names a, b, a, a give (3, 1) and (4, 1).
            const auto [at, isNew] = first.emplace(key(older[i]), std::int64_t(i) + 1);
            if (!isNew)
                duplicates.emplace_back(std::int64_t(i) + 1, at->second);
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> found;
        for (const qb::IndexPair& pair : qb::findDuplicateNames(older))
            found.emplace_back(pair.index, pair.other);
        QCOMPARE(found, duplicates);

        // The k-th of a name with the k-th; removed entries after the newer entry their nearest
        // paired predecessor met.
        std::map<Key, std::deque<std::int64_t>> waiting;
        for (std::size_t i = 0; i < older.size(); ++i)
            waiting[key(older[i])].push_back(std::int64_t(i) + 1);
        // Both lists are indexed by 1-based position. olderOf holds 0 for a newer entry without a
        // partner, and placeOf holds -1 for an older entry without one, that is, a removed entry.
        std::vector<std::int64_t> olderOf(newer.size() + 1, 0), placeOf(older.size() + 1, -1);
        for (std::size_t j = 0; j < newer.size(); ++j) {
            // Looking up a name that only the newer table has creates an empty queue, which then
            // counts as no partner. Taking from the front is what pairs the k-th with the k-th.
            std::deque<std::int64_t>& queue = waiting[key(newer[j])];
            if (!queue.empty()) {
                olderOf[j + 1] = queue.front();
                placeOf[std::size_t(queue.front())] = std::int64_t(j) + 1;
                queue.pop_front();
            }
        }
        std::vector<std::vector<std::int64_t>> removedAt(newer.size() + 1);
        // place is the newer position of the last paired entry passed so far. With older a, b, c
        // and newer c, a, the entry a is at place 2, so the removed b is listed after newer entry
        // 2 and the result is (3, 1), (1, 2), (2, 0).
        for (std::size_t k = 1, place = 0; k < placeOf.size(); ++k) {
            if (placeOf[k] < 0)
                removedAt[place].push_back(std::int64_t(k));
            else
                place = std::size_t(placeOf[k]);
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> expected, matched;
        // The loop starts at 0, which stands for no newer entry, so that removed entries that come
        // before any paired one are listed first.
        for (std::size_t j = 0; j <= newer.size(); ++j) {
            if (j > 0)
                expected.emplace_back(olderOf[j], std::int64_t(j));
            for (const std::int64_t k : removedAt[j])
                expected.emplace_back(k, 0);
        }
        for (const qb::EntryMatch& m : qb::matchEntries(older, newer))
            matched.emplace_back(m.older, m.newer);
        QCOMPARE(matched, expected);

        // The k of each entry among its name's, as a patch names it.
        std::map<Key, std::int32_t> seen;
        // The counter for a name starts at 0 and is raised before use, so occurrences count from
        // 1: the names a, b, a give 1, 1, 2.
        std::vector<std::int32_t> occurrences;
        for (const qb::EntryRecord& record : older)
            occurrences.push_back(++seen[key(record)]);
        QCOMPARE(qb::nameOccurrences(older), occurrences);

        struct Span {
            std::int64_t start, end, index;
        };
        std::vector<Span> spans;
        // Entries without data are left out because they cover no bytes and so cannot overlap
        // anything. The end is added up in 64 bits, so that an offset and a size near the int
        // limit could not overflow.
        for (std::size_t i = 0; i < older.size(); ++i)
            if (older[i].size > 0)
                spans.push_back({older[i].offset, std::int64_t{older[i].offset} + older[i].size,
                                 std::int64_t(i) + 1});
        // Ties on the start go by index, which settles the order of the expected pairs. Without
        // it, entries with one start could come in any order and the lists would differ by chance.
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
            return a.start != b.start ? a.start < b.start : a.index < b.index;
        });
        std::vector<std::pair<std::int64_t, std::int64_t>> overlaps, overlapping;
        // furthest is the span reaching furthest so far, and each later span is tested against it,
        // not against its direct predecessor. For 20 to 24, 20 to 21 and 23 to 25, the third
        // misses the second but overlaps the first. Spans that merely touch do not count, and the
        // test must come before the update, or a span could be compared with itself.
        for (std::size_t i = 0, furthest = 0; i < spans.size(); ++i) {
            if (i > 0 && spans[i].start < spans[furthest].end)
                overlaps.emplace_back(spans[i].index, spans[furthest].index);
            if (spans[i].end > spans[furthest].end)
                furthest = i;
        }
        for (const qb::IndexPair& pair : qb::findOverlaps(older))
            overlapping.emplace_back(pair.index, pair.other);
        QCOMPARE(overlapping, overlaps);
    }

    // The in-place radix sort against a comparison sort, on keys that vary in few or many bits,
    // high or low, in tables small enough for one thread and large enough for several; the
    // items keep their payloads.
    void sortsByKey_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("keys");
        for (const int count : {150, 1000, 200000})
            for (const char* keys :
                 {"equal", "narrow", "wide", "high bits", "in order", "reversed"})
                QTest::addRow("%d, %s", count, keys) << count << QString(keys);
    }
    void sortsByKey() {
        QFETCH(int, count);
        QFETCH(QString, keys);
        std::mt19937_64 random(std::uint64_t(count) + std::uint64_t(keys.size()));
        using Item = std::pair<std::uint64_t, std::uint32_t>;
        std::vector<Item> items(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::uint64_t r = random();
            // The narrow keys take at most 1000 values, so large tables have long runs of equal
            // keys. The high-bits keys vary in bits 50 to 58 and in the lowest four, with a
            // constant gap between. The reversed keys step down by 7 from the largest 64-bit
            // value.
            const std::uint64_t key = keys == "equal"       ? 42
                                      : keys == "narrow"    ? r % 1000
                                      : keys == "wide"      ? r
                                      : keys == "high bits" ? (r % 300) << 50 | (r >> 60)
                                      : keys == "in order"  ? i * 3
                                                            : ~std::uint64_t{0} - i * 7;
            // The payload is the item's original position, so no two items are equal and a lost,
            // doubled or mixed-up item shows even where keys repeat.
            items[i] = {key, std::uint32_t(i)};
        }
        std::vector<Item> expected = items;
        std::sort(expected.begin(), expected.end());
        qb::sortByKey(items, [](const Item& item) { return item.first; });
        // This has to be checked before the runs are sorted below, since that loop takes equal
        // keys to be adjacent.
        QVERIFY(std::is_sorted(items.begin(), items.end(),
                               [](const Item& a, const Item& b) { return a.first < b.first; }));
        // Equal keys in any order: each run holds the same payloads.
        for (std::size_t i = 0; i < items.size();) {
            std::size_t end = i + 1;
            while (end < items.size() && items[end].first == items[i].first)
                ++end;
            // The sort under test need not keep the order of equal keys, while expected orders
            // them by payload. Sorting each run on its own makes the two comparable: (5, 2), (5,
            // 0) becomes (5, 0), (5, 2).
            std::sort(items.begin() + std::ptrdiff_t(i), items.begin() + std::ptrdiff_t(end));
            i = end;
        }
        QVERIFY(items == expected);
    }

    // Whether a name is a file name as it stands, plain names among them, as verify judges it.
    void fitFileNames_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("fit");
        // Reserved device names are refused in either case and with any extension, judged by the
        // part before the first dot, so "aux.b.c" is out while "COMX.dat" is allowed for having no
        // digit. A dot or space at the end, a leading tilde, a separator, a colon and a control
        // character are refused too, but a space inside is not.
        const std::vector<std::pair<const char*, bool>> cases = {
            {"e0000001.dat", true}, {"abcdefghijkl", true},
            {"name-1_2.x", true},   {"abc.txt", true},
            {"ab.cd", true},        {"COMX.dat", true},
            {"a b", true},          {"", false},
            {"a.", false},          {"...", false},
            {"CON", false},         {"con.txt", false},
            {"aux.b.c", false},     {"COM1.dat", false},
            {"lpt9", false},        {"ab/c", false},
            {"a:b", false},         {"~home", false},
            {"tab\there", false},   {"name ", false},
        };
        for (const auto& [name, fit] : cases)
            QTest::newRow(name) << QByteArray(name) << fit;
    }
    void fitFileNames() {
        QFETCH(QByteArray, name);
        QFETCH(bool, fit);
        // The zeros end the shorter names. The longest cases fill all twelve bytes, and a longer
        // one would be copied past the end of the field.
        qb::NameField field{};
        std::copy(name.begin(), name.end(), field.begin());
        QCOMPARE(qb::isFitFileName(field), fit);
    }

    // verify's checks of an archive as it is read, holding no table, against the same checks of
    // the table held whole and against a map of names: every finding alike, with its record.
    // Enough names that some share a hash, so that those are told apart by their bytes.
    void archiveChecksAsTable_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("names");
        QTest::addColumn<int>("cutShort");
        // The header claims 63 records but only 60 are written, so reading has to stop at the 60
        // that are complete.
        QTest::newRow("a few, the table cut short") << 60 << 20 << 3;
        QTest::newRow("many, names mostly distinct") << 300000 << 280000 << 0;
    }
    void archiveChecksAsTable() {
        QFETCH(int, count);
        QFETCH(int, names);
        QFETCH(int, cutShort);
        std::mt19937 random(static_cast<std::uint32_t>(count));
        // The data start allows for the claimed records, written or not. In the cut-short row it
        // is 20 + 20 * 63 = 1280, while the file ends at 20 + 20 * 60 + 7 = 1227, so there every
        // ordinary offset lies past the end.
        const std::int32_t dataStart = 20 + 20 * (count + cutShort);
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, count + cutShort);
        std::map<std::string, std::int64_t> first;
        std::vector<std::pair<std::int64_t, std::int64_t>> duplicates;
        for (int i = 0; i < count; ++i) {
            const auto pick = std::uint32_t(random());
            std::string name = "n" + std::to_string(int(pick % unsigned(names)));
            if (pick % 97 == 0)
                name += "."; // not a file name as it stands
            // The map takes the name with its added dot, so "n5" and "n5." are two names and do
            // not count as duplicates of each other.
            const auto [at, isNew] = first.emplace(name, i + 1);
            if (!isNew)
                duplicates.emplace_back(i + 1, at->second);
            // Mostly data of its own in no order; now and then over the table, past the end,
            // overlapping or negative.
            std::int32_t offset = dataStart + 4 * std::int32_t(random() % unsigned(count));
            std::int32_t size = std::int32_t(random() % 5u);
            // About 4 entries in 50 are spoilt: offset 7 lies inside the header, -3 and the size
            // -1 are negative, and a size of 1 << 30 runs far past the end of the file.
            switch (random() % 50u) {
            case 0:
                offset = 7;
                break;
            case 1:
                offset = -3;
                break;
            case 2:
                size = -1;
                break;
            case 3:
                size = 1 << 30;
                break;
            default:
                break;
            }
            qb::appendRecord(bytes, name, offset, size);
        }
        // A table cut short ends the file part way through its next record.
        if (cutShort > 0)
            bytes.resize(bytes.size() + 7, 'd');
        else
            bytes.resize(std::size_t(dataStart) + 4 * std::size_t(count) + 8, 'd');
        const QString path = m_dir.file(QStringLiteral("checked.CDF"), toBytes(bytes));

        qb::CheckedFile file;
        file.bind(path.toStdString());
        file.openForReading();
        // The table is read first to serve as the reference. Nothing moves the file back before
        // checkArchive, which therefore has to go to the table by itself.
        const qb::Table table = qb::readTable(file);
        const std::vector<qb::Finding> held = qb::checkTable(table);
        const qb::ArchiveCheck read = qb::checkArchive(file);
        QCOMPARE(read.records, std::int64_t(count));
        // The counts must agree before the loop, which uses one index for both lists.
        QCOMPARE(read.findings.size(), held.size());
        std::vector<std::pair<std::int64_t, std::int64_t>> found;
        for (std::size_t i = 0; i < held.size(); ++i) {
            const qb::Finding& a = read.findings[i];
            const qb::Finding& b = held[i];
            QCOMPARE(int(a.kind), int(b.kind));
            QCOMPARE(a.index, b.index);
            QCOMPARE(a.other, b.other);
            QCOMPARE(a.text, b.text);
            // An index of 0 marks a finding about no single record, and its record must then be
            // all zero. Other indexes count from 1, hence the subtraction.
            const qb::EntryRecord& expected =
                a.index > 0 ? table.records[std::size_t(a.index - 1)] : qb::EntryRecord{};
            QVERIFY(a.record.name == expected.name && a.record.offset == expected.offset &&
                    a.record.size == expected.size);
            if (a.kind == qb::Finding::Kind::DuplicateName)
                found.emplace_back(a.index, a.other);
        }
        // Agreement between the two checks would not show a mistake they share, so the duplicates
        // are also held against the map, which uses neither of them.
        QCOMPARE(found, duplicates);
        QCOMPARE(int(std::count_if(held.begin(), held.end(),
                                   [](const qb::Finding& f) {
                                       return f.kind == qb::Finding::Kind::TableCutShort;
                                   })),
                 cutShort > 0 ? 1 : 0);
    }

    // The comparison of two archives' contents, data in no order and ranges shared by several
    // entries, against hashing each pair's two ranges on its own.
    void contentsAgainstHashes() {
        constexpr int kCount = 70000;
        std::mt19937 random(5);
        struct Side {
            std::vector<std::uint8_t> bytes;
            QString path;
        };
        // Both archives draw from one generator, so the second gets other data, offsets and sizes
        // than the first. The order of the two calls is part of what the seed fixes.
        const auto make = [&](const char* file, bool newer) {
            Side side;
            const std::int32_t dataStart = 20 + 20 * kCount;
            qb::appendHeader(side.bytes, kCount);
            // The 16 spare bytes keep each range inside the file: the last start is 279999 and the
            // largest size 9, which ends at 280008 of 280016.
            std::vector<std::uint8_t> data(std::size_t(4 * kCount + 16));
            // Only the values 0 and 1 are used so that short ranges are often equal by chance: two
            // ranges of size 1 agree half the time, two of size 8 once in 256.
            for (std::uint8_t& byte : data)
                byte = std::uint8_t(random() % 2u);
            for (int i = 0; i < kCount; ++i) {
                const std::int32_t at = std::int32_t(random() % unsigned(4 * kCount));
                std::int32_t size = std::int32_t(1 + random() % 8u);
                if (newer && i % 1000 == 1)
                    ++size;
                qb::appendRecord(side.bytes, "e" + std::to_string(i), dataStart + at, size);
            }
            side.bytes.insert(side.bytes.end(), data.begin(), data.end());
            side.path = m_dir.file(QString(file), toBytes(side.bytes));
            return side;
        };
        const Side olderSide = make("older.CDF", false), newerSide = make("newer.CDF", true);
        qb::CheckedFile olderFile, newerFile;
        olderFile.bind(olderSide.path.toStdString());
        newerFile.bind(newerSide.path.toStdString());
        olderFile.openForReading();
        newerFile.openForReading();
        const qb::Table older = qb::readTable(olderFile), newer = qb::readTable(newerFile);
        const std::vector<qb::EntryMatch> matches = qb::matchEntries(older.records, newer.records);
        // This receives one item for each pair of equal size but different bytes, in the order of
        // the matches, with the pair's index and both hashes. The cursor next walks through it
        // alongside the loop over the matches.
        std::vector<qb::DifferentHashes> different;
        const std::vector<qb::Content> contents =
            qb::compareContents(olderFile, older, newerFile, newer, matches, &different);
        QCOMPARE(contents.size(), matches.size());
        std::size_t next = 0, same = 0;
        for (std::size_t i = 0; i < matches.size(); ++i) {
            // The names e0, e1 and so on are unique and the same on both sides, so each match has
            // a partner on both and neither position is 0. With an added or removed entry,
            // subtracting 1 would go out of range.
            const qb::EntryRecord& was = older.records[std::size_t(matches[i].older - 1)];
            const qb::EntryRecord& now = newer.records[std::size_t(matches[i].newer - 1)];
            if (was.size != now.size) {
                QCOMPARE(int(contents[i]), int(qb::Content::OtherSize));
                continue;
            }
            const std::uint64_t a = qb::hashRange(olderFile, was.offset, was.size);
            const std::uint64_t b = qb::hashRange(newerFile, now.offset, now.size);
            QCOMPARE(int(contents[i]), int(a == b ? qb::Content::Same : qb::Content::Different));
            if (a == b) {
                ++same;
                continue;
            }
            QVERIFY(next < different.size());
            QCOMPARE(different[next].match, i);
            QCOMPARE(different[next].older, a);
            QCOMPARE(different[next].newer, b);
            ++next;
        }
        // Every item must have been used up, so an extra one at the end, for a pair that is the
        // same or of another size, would be noticed here.
        QCOMPARE(next, different.size());
        // Both kinds are there to be told apart.
        QVERIFY(same > 1000 && different.size() > 1000);
    }
};

// The guiless form starts a core application without a window system, which is enough as these
// tests open no window.
QTEST_GUILESS_MAIN(TestFormat)
#include "test_format.moc"
