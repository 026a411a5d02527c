/*
 * Makes the bytes and files that tests work on, and reads results back in a form they can compare.
 * Sample entries and Items both become qb::NewEntry lists that go through qb::buildArchive and
 * toBytes, while itemsOf goes the other way, from a file through its table to Items. A fixture
 * that cannot be written, or a temporary folder that cannot be made, ends the program through
 * qFatal, so a test does not run on half a setup.
 */
#include "fixtures.h"

#include "archive/background.h"
#include "archive/checked_file.h"
#include "archive/edit.h"
#include "archive/failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace fixtures {

QByteArray toBytes(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so an empty result does not show that the file
    // exists.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
}

std::optional<std::vector<std::uint64_t>> unnamedFilesHeld() {
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    if (!descriptors.exists())
        return std::nullopt;
    std::vector<std::uint64_t> held;
    // A link whose target has lost its name looks broken to QDir, and System is what keeps broken
    // links in the list.
    for (const QString& name :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st {};
        // stat follows the descriptor's link to the open file itself, name or not. A link count of
        // 0 marks a regular file with no name left; a descriptor closed since the listing fails
        // here and is passed over.
        if (::stat(QFile::encodeName(descriptors.filePath(name)).constData(), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_nlink == 0)
            held.push_back(st.st_ino);
    }
    return held;
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

int ioCodeOf(const std::function<void()>& statement) {
    try {
        statement();
    } catch (const qb::IoError& failure) {
        return failure.code();
    }
    return 0;
}

int forkChild() {
    qb::finishBackgroundWork();
    return ::fork();
}

Scratch::Scratch(const QString& prefix)
    : m_dir(QDir::tempPath() + QLatin1Char('/') +
            (prefix.isEmpty() ? QCoreApplication::applicationName() : prefix) +
            QStringLiteral("-XXXXXX")) {
    if (!m_dir.isValid())
        qFatal("cannot make a temporary folder: %s", qPrintable(m_dir.errorString()));
}

QString Scratch::file(const QString& name, const QByteArray& bytes) const {
    const QString where = path(name);
    writeFile(where, bytes);
    return where;
}

QStringList Scratch::files() const {
    return QDir(path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList SampleEntry::listed() const {
    return {QString::fromLatin1(name), QString::number(size), QString::number(offset)};
}

std::vector<qb::NewEntry> threeEntries() {
    std::vector<qb::NewEntry> entries;
    for (const SampleEntry& entry : kSample)
        entries.push_back(
            {entry.name, std::vector<std::uint8_t>(entry.data, entry.data + entry.size)});
    return entries;
}

QByteArray sampleArchive() {
    return toBytes(qb::buildArchive(threeEntries()));
}

QByteArray sampleWith(const SampleEntry& entry, const QByteArray& part) {
    // As many bytes are replaced as part holds, so the length and the table stay as they were:
    // "XY" over kAlpha leaves "XYPHA".
    return sampleArchive().replace(entry.offset, part.size(), part);
}

Item itemOf(const SampleEntry& entry) {
    return {entry.name, entry.bytes()};
}

Items itemsOf(const QString& path) {
    qb::CheckedFile file;
    file.bind(path.toStdString());
    file.openForReading();
    const qb::ArchiveTable table = qb::readWholeTable(file);
    Items items;
    for (const qb::EntryRecord& record : table.records) {
        // The buffer may start uninitialized because read either fills it or throws, as it does
        // for a record that points past the end of the file.
        QByteArray data(record.size, Qt::Uninitialized);
        file.seek(record.offset);
        file.read(data.data(), static_cast<std::size_t>(data.size()));
        items.push_back({QByteArray::fromStdString(qb::nameText(record.name)), data});
    }
    return items;
}

QByteArray packed(const Items& items) {
    std::vector<qb::NewEntry> entries;
    for (const Item& item : items)
        entries.push_back({item.name.toStdString(),
                           std::vector<std::uint8_t>(item.data.begin(), item.data.end())});
    return toBytes(qb::buildArchive(entries));
}

QByteArray numberedEntries(int count, const std::string& prefix) {
    // Only the names are set below, so each entry's data stays empty. A negative count would
    // become a huge size in the cast.
    std::vector<qb::NewEntry> entries(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].name = prefix + std::to_string(i);
    return toBytes(qb::buildArchive(entries));
}

QByteArray rawArchive(std::int32_t count, const std::vector<std::uint8_t>& table) {
    std::vector<std::uint8_t> out;
    // count is not compared with the table's length, so a test can announce more records than it
    // supplies.
    qb::appendHeader(out, count);
    out.insert(out.end(), table.begin(), table.end());
    return toBytes(out);
}

char* toString(FaultyHost::Op op) {
    // Qt Test frees the returned text with delete[], which is why it has to be a qstrdup copy and
    // not the name itself.
    return qstrdup(nameOf(op));
}

} // namespace fixtures
