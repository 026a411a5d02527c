/*
 * Converts between the format's bytes and its values, reading through CheckedFile in file order,
 * and works out how much of the table a file's length leaves room for.
 */
#include "archive/cdf_format.h"

#include "archive/checked_file.h"

#include <algorithm>

namespace qb {

void encodeInt32(std::int32_t value, std::uint8_t* bytes) {
    const auto bits = static_cast<std::uint32_t>(value);
    // Lowest byte first, whatever the machine's own order: 60 gives 60, 0, 0, 0 and -2 gives 254,
    // 255, 255, 255.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::string nameText(const NameField& name) {
    const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
    return std::string(name.begin(), end);
}

namespace {
std::int32_t readInt32(CheckedFile& file) {
    std::uint8_t bytes[4];
    file.read(bytes, sizeof bytes);
    return decodeInt32(bytes);
}
} // namespace

ArchiveHeader readArchiveHeader(CheckedFile& file) {
    ArchiveHeader header;
    file.read(header.prefix.data(), header.prefix.size());
    header.count = readInt32(file);
    header.reserved = readInt32(file);
    return header;
}

const std::uint8_t* EntryRecordView::readByFields(CheckedFile& file) {
    // Filled in the file's layout of name, offset and size, so that the accessors decode m_read
    // just as they do bytes read ahead.
    file.read(m_read.data(), kNameSize);
    file.read(m_read.data() + kNameSize, 4);
    file.read(m_read.data() + kNameSize + 4, 4);
    return m_read.data();
}

std::int32_t recordsThatFit(std::int64_t fileLength, std::int32_t count) {
    if (count <= 0 || fileLength <= kHeaderSize)
        return 0;
    // A record cut short does not count: 70 bytes with a count of 5 give (70 - 20) / 20 = 2.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(count, (fileLength - kHeaderSize) / kRecordSize));
}

std::int64_t tableEndInFile(std::int64_t fileLength, std::int32_t count) {
    // For those 70 bytes that is 20 + 2 * 20 = 60; with no records it is 20, even for a shorter
    // file.
    return kHeaderSize + kRecordSize * std::int64_t{recordsThatFit(fileLength, count)};
}

} // namespace qb
