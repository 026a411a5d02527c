#pragma once
// What the tests share: archives made in code and files in a temporary folder. Qt Core and
// Qt Test only; the window's own fixtures are in window_fixtures.h.

#include "faulty_host.h"

#include "archive/cdf_build.h"
#include "archive/cdf_format.h"

#include <QByteArray>
#include <QMetaType>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

QByteArray toBytes(const std::vector<std::uint8_t>& bytes);
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
bool runningAsRoot();

// The files without a name left that this process still holds open, by inode number, each as
// often as it is held; nullopt where the system does not list a process's open files.
std::optional<std::vector<std::uint64_t>> unnamedFilesHeld();

// The I/O code statement fails with, or 0 when it does not fail; other failures go through.
int ioCodeOf(const std::function<void()>& statement);

// fork(), once the archive layer's background worker is idle: a child forked while the worker
// holds its lock would wait for it forever, as the worker thread is not in the child.
int forkChild();

// A temporary folder of the test's own, removed with everything in it.
class Scratch {
public:
    // A name holding prefix, in the system's temporary folder; the program's name by default.
    explicit Scratch(const QString& prefix = {});

    QString path() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Writes the file name in the folder and returns its path.
    QString file(const QString& name, const QByteArray& bytes) const;
    // The files in the folder, hidden ones too, in name order.
    QStringList files() const;

private:
    QTemporaryDir m_dir;
};

// The sample archive the tests share: three entries with distinct data, each entry's bytes
// right behind the one before, the first right behind the header and the three records.
struct SampleEntry {
    int row;
    const char* name;
    const char* data; // size bytes
    int size;
    int offset;

    QByteArray bytes() const { return QByteArray(data, size); }
    // The row as the list shows it: name, size, offset.
    QStringList listed() const;
};
constexpr SampleEntry kAlpha{0, "alpha.txt", "ALPHA", 5, 80};
constexpr SampleEntry kBeta{1, "beta.bin", "\1\2\3\4\5\6\7", 7, kAlpha.offset + kAlpha.size};
constexpr SampleEntry kGamma{2, "gamma", "GMA", 3, kBeta.offset + kBeta.size};
constexpr SampleEntry kSample[] = {kAlpha, kBeta, kGamma};
static_assert(kAlpha.offset == qb::kHeaderSize + 3 * qb::kRecordSize);
constexpr bool sizeMatches(const SampleEntry& entry) {
    return std::char_traits<char>::length(entry.data) == static_cast<std::size_t>(entry.size);
}
static_assert(sizeMatches(kAlpha) && sizeMatches(kBeta) && sizeMatches(kGamma));

// The sample's entries, for variants of it.
std::vector<qb::NewEntry> threeEntries();
// The sample archive's bytes.
QByteArray sampleArchive();
// The sample archive with part written over the start of entry's bytes, as a Replace leaves it.
QByteArray sampleWith(const SampleEntry& entry, const QByteArray& part);

// An entry as an archive's table and bytes give it.
struct Item {
    QByteArray name;
    QByteArray data;
    bool operator==(const Item& other) const { return name == other.name && data == other.data; }
};
using Items = std::vector<Item>;
Item itemOf(const SampleEntry& entry);
// Every entry of the archive at path, read through its table.
Items itemsOf(const QString& path);
// A well-formed archive: each item's data in table order right behind the table.
QByteArray packed(const Items& items);

// An archive of count empty entries named prefix0, prefix1 and on.
QByteArray numberedEntries(int count, const std::string& prefix);

// A header of count records followed by the given raw table bytes.
QByteArray rawArchive(std::int32_t count, const std::vector<std::uint8_t>& table);

// The operation's name where QCOMPARE shows it.
char* toString(FaultyHost::Op op);

} // namespace fixtures
Q_DECLARE_METATYPE(fixtures::SampleEntry)
Q_DECLARE_METATYPE(fixtures::FaultyHost::Op)
Q_DECLARE_METATYPE(fixtures::FaultyHost::Fault)
Q_DECLARE_METATYPE(fixtures::Plant)

// Checks that the statement fails with the I/O code.
#define QB_VERIFY_IO_FAILURE(code, ...) QCOMPARE(::fixtures::ioCodeOf([&] { __VA_ARGS__; }), code)
