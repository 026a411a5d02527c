// Random archives and random sequences of Open, select, Extract and Replace, checked against a
// model of what each step may change: after every step the archive on disk is exactly what the
// model says, so no byte outside a replaced range ever moves.

#include "window_fixtures.h"

#include "archive/cdf_format.h"

#include <QTest>

#include <random>

using namespace fixtures;

namespace {

struct Entry {
    std::int32_t offset;
    std::int32_t size;
};

// Keeps a model beside a real window: each step drives the window, then compares it with what the
// model predicts and updates the model. A new kind of step has to leave m_bytes, m_open, m_entries
// and m_selected true to the window, or later steps fail for no fault of their own.
class Case {
public:
    Case(std::mt19937& random, const QString& folder) : m_random(random), m_folder(folder) {}

    void run(int steps) {
        makeArchive();
        open();
        for (int step = 0; step < steps; ++step) {
            switch (pick(0, 9)) {
            case 0:
                open();
                break;
            case 1:
            case 2:
            case 3:
                select();
                break;
            case 4:
            case 5:
            case 6:
                extract();
                break;
            default:
                replace();
                break;
            }
            QCOMPARE(readFile(m_path), m_bytes);
            // A failed QCOMPARE inside a step returns from that step alone, so the loop has to ask
            // here before it goes on with a broken model.
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    QByteArray randomBytes(int n) {
        QByteArray bytes(n, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(pick(0, 255));
        return bytes;
    }

    void makeArchive() {
        const int count = pick(0, 6);
        const int dataSize = pick(0, 64);
        // Header and records take 20 bytes each, so three entries put the data at 80.
        const int tableEnd = 20 + 20 * count;
        std::vector<std::uint8_t> bytes;
        qb::appendHeader(bytes, count, "p", pick(-5, 5));
        for (int i = 0; i < count; ++i) {
            // The start lies in the data or at its end, but the size may run past it: with 10 data
            // bytes, an entry at tableEnd + 8 of size 5 ends 3 bytes outside.
            Entry entry{tableEnd + pick(0, dataSize), pick(0, 20)};
            switch (pick(0, 9)) {
            case 0:
                entry.offset = -pick(1, 50);
                break;
            case 1:
                entry.size = -pick(1, 50);
                break;
            case 2:
                entry.offset = tableEnd + dataSize + pick(0, 30); // past the end
                break;
            case 3:
                entry.offset = pick(0, tableEnd); // over the header or table
                break;
            default:
                break;
            }
            qb::appendRecord(bytes, "e" + std::to_string(i), entry.offset, entry.size);
        }
        m_bytes = toBytes(bytes) + randomBytes(dataSize);
        m_path = m_folder + QStringLiteral("/property.CDF");
        writeFile(m_path, m_bytes);
    }

    // A Replace may have written over the header or the table, so what Open lists comes from
    // the model's bytes.
    void open() {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(m_bytes.constData());
        QString expected;
        std::vector<Entry> listed;
        if (m_bytes.size() < 20) {
            expected = QStringLiteral("Read beyond end of file.");
        } else {
            const std::int32_t count = qb::decodeInt32(raw + 12);
            if (count < 0)
                expected = QStringLiteral("TProgressBar property out of range.");
            for (std::int32_t i = 0; i < count; ++i) {
                const qsizetype at = 20 + 20 * qsizetype(i);
                // Rows before the cut stay listed: a count of 6 in 70 bytes gives the records at
                // 20 and 40, and the one at 60 would need 80 bytes.
                if (at + 20 > m_bytes.size()) {
                    expected = QStringLiteral("Read beyond end of file.");
                    break;
                }
                listed.push_back({qb::decodeInt32(raw + at + 12), qb::decodeInt32(raw + at + 16)});
            }
        }
        // Reports pile up over the window's life, so only the difference counts.
        const std::size_t reportsBefore = m_window.reports().size();
        m_window.open(m_path);
        QCOMPARE(m_window.reports().size(), reportsBefore + (expected.isEmpty() ? 0 : 1));
        if (!expected.isEmpty())
            QCOMPARE(m_window.reports().back().text, expected);
        QCOMPARE(m_window->ListView1->count(), int(listed.size()));
        for (std::size_t r = 0; r < listed.size(); ++r) {
            const QStringList row = m_window.row(int(r));
            QCOMPARE(row[2].toInt(), listed[r].offset);
            QCOMPARE(row[1].toInt(), listed[r].size);
        }
        // Holds after a failed load too: the rows read so far can still be selected, extracted and
        // replaced.
        m_open = true;
        m_entries = listed;
        m_selected = -1;
    }

    void select() {
        if (m_entries.empty())
            return;
        m_selected = pick(0, int(m_entries.size()) - 1);
        m_window.select(m_selected);
    }

    // An empty entry needs no bytes, so any offset from 0 up will do.
    bool entryInside() const {
        // Needs a selection; extract() tests m_selected first, since -1 would index out of range.
        const Entry& entry = m_entries[std::size_t(m_selected)];
        // The sum is taken in 64 bits because two large 32-bit values could overflow. An entry at
        // 85 of size 5 just fits an archive of 90 bytes.
        return entry.offset >= 0 && entry.size >= 0 &&
               (entry.size == 0 || std::int64_t{entry.offset} + entry.size <= m_bytes.size());
    }

    void extract() {
        // A new name each time, so that a file from an earlier Extract can't pass for this one's.
        const QString target = m_folder + QStringLiteral("/extracted-%1").arg(++m_files);
        const bool saves = m_open && m_selected >= 0 && entryInside();
        const std::size_t reportsBefore = m_window.reports().size();
        DialogScript::answer(target.toStdString());
        m_window->Button2->click();
        // An answer still pending means the save dialog never opened, which is how a refused
        // Extract shows itself, as it reports nothing. The reset then keeps the unused answer from
        // reaching a later dialog.
        QCOMPARE(DialogScript::pending(), !saves);
        DialogScript::reset();
        QCOMPARE(m_window.reports().size(), reportsBefore);
        if (saves) {
            const Entry& entry = m_entries[std::size_t(m_selected)];
            QCOMPARE(readFile(target), m_bytes.mid(entry.offset, entry.size));
        } else {
            QVERIFY(!QFile::exists(target));
        }
    }

    // Where the entry data may begin, as the header on disk says.
    qint64 tableEnd() const {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(m_bytes.constData());
        // The records the header claims, as far as they lie in the file.
        const qint64 claimed = std::max(0, qb::decodeInt32(raw + 12));
        // With 90 bytes on disk at most (90 - 20) / 20 = 3 records count, so a claim of 6 still
        // gives 80.
        return 20 + 20 * std::min(claimed, std::max<qint64>(0, (m_bytes.size() - 20) / 20));
    }

    void replace() {
        // With nothing selected only the size of 8 matters, as a bound for the replacement's
        // length.
        const Entry entry = m_selected >= 0 ? m_entries[std::size_t(m_selected)] : Entry{0, 8};
        // Up to 3 bytes too many: size 5 draws 0 to 8 bytes, and 6 or more must be refused. For a
        // negative size even an empty replacement is too large.
        const QByteArray replacement = randomBytes(pick(0, std::max(0, entry.size) + 3));
        const QString path = m_folder + QStringLiteral("/replacement");
        writeFile(path, replacement);
        const std::size_t reportsBefore = m_window.reports().size();
        m_window.clickWith(m_window->Button3, path);
        QString expected;
        // The first match wins, so the order matters: a negative offset is reported even if the
        // replacement is also too large. The last test takes the whole entry, however short the
        // replacement, and unlike Extract it refuses an empty entry past the end.
        if (m_selected < 0)
            expected = QStringLiteral("'' is not a valid integer value.");
        else if (!m_open)
            expected = QStringLiteral("I/O error 103.");
        else if (entry.offset < 0)
            expected = QStringLiteral("I/O error 131.");
        else if (replacement.size() > entry.size)
            expected = QStringLiteral("Replacement of %1 bytes does not fit the entry of %2 bytes.")
                           .arg(replacement.size())
                           .arg(entry.size);
        else if (!replacement.isEmpty() && entry.offset < tableEnd())
            expected = QStringLiteral("The entry overlaps the archive's header or entry table.");
        else if (qint64(entry.offset) + entry.size > m_bytes.size())
            expected = QStringLiteral("The entry lies outside the archive.");
        if (expected.isEmpty()) {
            QCOMPARE(m_window.reports().size(), reportsBefore);
            // Replaces as many bytes as it writes, so the length never changes: 4 bytes into an
            // entry of 10 leave its last 6 as they were.
            m_bytes.replace(entry.offset, replacement.size(), replacement);
            // A Replace that goes through leaves the archive closed while list and selection stay,
            // so until the next Open an Extract saves nothing and another Replace reports error
            // 103.
            m_open = false;
        } else {
            QCOMPARE(m_window.reports().size(), reportsBefore + 1);
            QCOMPARE(m_window.reports().back().text, expected);
        }
    }

    std::mt19937& m_random;
    QString m_folder;
    Window m_window;
    QString m_path;
    QByteArray m_bytes;
    bool m_open = false;
    // The rows as the last Open listed them, in list order, so m_selected indexes both.
    std::vector<Entry> m_entries;
    int m_selected = -1;
    int m_files = 0;
};

} // namespace

class TestProperty : public QObject {
    Q_OBJECT

private slots:
    void randomSequences() {
        // The fixed seed repeats the same draws on each run with the same standard library. All
        // cases share the generator, so a failing case can't be run alone without the draws of
        // those before it.
        std::mt19937 random(20261220);
        for (int i = 0; i < 300; ++i) {
            Scratch folder;
            // The temporary ends with this statement, so its window is gone before the folder is.
            Case(random, folder.path()).run(16);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("case %1 failed").arg(i)));
        }
    }
};

QTEST_MAIN(TestProperty)
#include "test_property.moc"
