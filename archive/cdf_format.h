#pragma once
// The CDF archive layout: a 20-byte header, then a table of 20-byte entry records. Integers are
// 32-bit signed little-endian. Nothing in either is trusted: counts, offsets and sizes may be
// anything.

#include "archive/checked_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace qb {

constexpr std::int64_t kHeaderSize = 20;
constexpr std::int64_t kRecordSize = 20;
constexpr std::size_t kNameSize = 12;
// The largest offset, size or archive end the format's signed 32-bit fields can address.
constexpr std::int64_t kLargestArchive = 2147483647;

using NameField = std::array<std::uint8_t, kNameSize>;

struct ArchiveHeader {
    std::array<std::uint8_t, 12> prefix{};
    std::int32_t count = 0;
    std::int32_t reserved = 0;
};

struct EntryRecord {
    NameField name{};
    std::int32_t offset = 0;
    std::int32_t size = 0;
};

inline std::int32_t decodeInt32(const std::uint8_t* bytes) {
    const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}
void encodeInt32(std::int32_t value, std::uint8_t* bytes);

// The name's bytes before the first zero byte, or all twelve when none is zero.
std::string nameText(const NameField& name);
// The same bytes, in place.
inline std::string_view nameView(const NameField& name) {
    std::size_t length = 0;
    while (length < kNameSize && name[length] != 0)
        ++length;
    return {reinterpret_cast<const char*>(name.data()), length};
}

// Read at the file's position, each field with a checked read of its own.
ArchiveHeader readArchiveHeader(CheckedFile& file);

// An entry record read the same way. Nearly always all of it was read ahead, and then its three
// reads come to none: its fields are read where they stand, valid until the file is used again.
// (Copied to memory and read back at once, a record costs a long table's load more than the rest
// of its reading: the processor holds each load until the stores it overlaps have drained.)
class EntryRecordView {
public:
    explicit EntryRecordView(CheckedFile& file)
        : m_bytes(reinterpret_cast<const std::uint8_t*>(file.takeAhead(kRecordSize))) {
        if (!m_bytes)
            m_bytes = readByFields(file);
    }
    // It may point into itself.
    EntryRecordView(const EntryRecordView&) = delete;
    EntryRecordView& operator=(const EntryRecordView&) = delete;

    // kNameSize bytes.
    const std::uint8_t* name() const { return m_bytes; }
    std::int32_t offset() const { return decodeInt32(m_bytes + kNameSize); }
    std::int32_t size() const { return decodeInt32(m_bytes + kNameSize + 4); }

private:
    const std::uint8_t* readByFields(CheckedFile& file);

    const std::uint8_t* m_bytes;
    // The record as its fields were read, when it was not all read ahead.
    std::array<std::uint8_t, kRecordSize> m_read;
};

// The same read, as a record of its own.
inline EntryRecord readEntryRecord(CheckedFile& file) {
    const EntryRecordView view(file);
    EntryRecord record;
    std::memcpy(record.name.data(), view.name(), kNameSize);
    record.offset = view.offset();
    record.size = view.size();
    return record;
}

// How many records an archive of this length can hold behind its header, at most count;
// 0 for a count of zero or below.
std::int32_t recordsThatFit(std::int64_t fileLength, std::int32_t count);

// Where entry data may begin, the guard of a write over an entry: behind the header and the
// records of count that lie in the file. A table cut short, or a count far beyond the file,
// guards only what is there, so the rows that could be listed stay replaceable.
std::int64_t tableEndInFile(std::int64_t fileLength, std::int32_t count);

} // namespace qb
