#include "archive/cdf_format.h"

#include "archive/checked_file.h"

#include <algorithm>
#include <cstring>

namespace qb {

std::int32_t decodeInt32(const std::uint8_t* bytes) {
    const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

void encodeInt32(std::int32_t value, std::uint8_t* bytes) {
    const auto bits = static_cast<std::uint32_t>(value);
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

EntryRecord readEntryRecord(CheckedFile& file) {
    EntryRecord record;
    file.read(record.name.data(), record.name.size());
    record.offset = readInt32(file);
    record.size = readInt32(file);
    return record;
}

std::int32_t recordsThatFit(std::int64_t fileLength, std::int32_t count) {
    if (count <= 0 || fileLength <= kHeaderSize)
        return 0;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(count, (fileLength - kHeaderSize) / kRecordSize));
}

namespace {
void appendField(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width) {
    const std::size_t start = out.size();
    out.resize(start + width, 0);
    std::memcpy(out.data() + start, text.data(), std::min(width, text.size()));
}
void appendInt32(std::vector<std::uint8_t>& out, std::int32_t value) {
    out.resize(out.size() + 4);
    encodeInt32(value, out.data() + out.size() - 4);
}
} // namespace

void appendHeader(std::vector<std::uint8_t>& out, std::int32_t count, std::string_view prefix,
                  std::int32_t reserved) {
    appendField(out, prefix, 12);
    appendInt32(out, count);
    appendInt32(out, reserved);
}

void appendRecord(std::vector<std::uint8_t>& out, std::string_view name, std::int32_t offset,
                  std::int32_t size) {
    appendField(out, name, kNameSize);
    appendInt32(out, offset);
    appendInt32(out, size);
}

std::vector<std::uint8_t> buildArchive(const std::vector<NewEntry>& entries) {
    std::vector<std::uint8_t> out;
    const auto count = static_cast<std::int32_t>(entries.size());
    appendHeader(out, count);
    std::int64_t offset = kHeaderSize + kRecordSize * count;
    for (const NewEntry& entry : entries) {
        appendRecord(out, entry.name, static_cast<std::int32_t>(offset),
                     static_cast<std::int32_t>(entry.data.size()));
        offset += static_cast<std::int64_t>(entry.data.size());
    }
    for (const NewEntry& entry : entries)
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    return out;
}

} // namespace qb
