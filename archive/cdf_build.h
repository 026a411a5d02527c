#pragma once
// Writing CDF archives, for the sample and test fixtures: the header and records as the reader
// expects them, and whole well-formed archives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

void appendHeader(std::vector<std::uint8_t>& out, std::int32_t count, std::string_view prefix = "",
                  std::int32_t reserved = 0);
void appendRecord(std::vector<std::uint8_t>& out, std::string_view name, std::int32_t offset,
                  std::int32_t size);

struct NewEntry {
    std::string name; // raw bytes, at most twelve
    std::vector<std::uint8_t> data;
};
// A well-formed archive: header, table, then each entry's data in table order.
std::vector<std::uint8_t> buildArchive(const std::vector<NewEntry>& entries);

} // namespace qb
