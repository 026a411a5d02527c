/*
 * Builds archives in memory by appending to a byte vector. buildArchive can write the table before
 * any data because each offset follows from the entry count and the sizes of the entries before
 * it.
 */
#include "archive/cdf_build.h"

#include "archive/cdf_format.h"

#include <algorithm>
#include <cstring>

namespace qb {

namespace {
void appendField(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width) {
    const std::size_t start = out.size();
    // Growing with zeros first pads a short text, and the copy below cuts a long one: at width 12,
    // a 5-byte name is followed by 7 zeros.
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
    // Data starts right behind the table: two entries of 5 and 3 bytes get the offsets 20 + 2 * 20
    // = 60 and 65.
    std::int64_t offset = kHeaderSize + kRecordSize * count;
    for (const NewEntry& entry : entries) {
        appendRecord(out, entry.name, static_cast<std::int32_t>(offset),
                     static_cast<std::int32_t>(entry.data.size()));
        offset += static_cast<std::int64_t>(entry.data.size());
    }
    // The same order as the table, or the offsets written above would point at other entries'
    // data.
    for (const NewEntry& entry : entries)
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    return out;
}

} // namespace qb
