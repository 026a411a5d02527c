#pragma once
// An archive's entry table read in order, in bounded pieces: for listing without holding it, or
// whole, for the commands that compare entries with each other.

#include "archive/cdf_format.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qb {

class CheckedFile;

class TableReader {
public:
    // Reads the header at position 0 of the open archive.
    explicit TableReader(CheckedFile& archive);

    const ArchiveHeader& header() const { return m_header; }
    // The records the file holds behind its header, at most the header's count.
    std::int32_t recordsInFile() const { return m_fitting; }

    // The next record, false after the last one. When the table is cut short, the call after the
    // last complete record fails with "Read beyond end of file".
    bool next(EntryRecord& record);

private:
    void fill();

    CheckedFile& m_archive;
    ArchiveHeader m_header;
    std::int32_t m_fitting = 0;
    std::int32_t m_read = 0;
    std::vector<std::uint8_t> m_piece;
    std::size_t m_at = 0;
};

// A record from its 20 bytes as the table holds them.
EntryRecord decodeRecord(const std::uint8_t* bytes);

// The records at indexes (from 1, ascending, inside the table), read in runs where they lie
// close together.
std::vector<EntryRecord> readRecords(CheckedFile& archive,
                                     const std::vector<std::uint32_t>& indexes);

// A table held whole, with what the commands need to judge it.
struct Table {
    ArchiveHeader header;
    std::vector<EntryRecord> records; // every complete record, in table order
    std::int64_t fileLength = 0;
    bool cutShort() const { return std::int64_t{header.count} > std::int64_t(records.size()); }
};

// Every complete record; progress, when given, is told the records read and the records the file
// holds, now and then.
using TableProgress = std::function<void(std::int64_t done, std::int64_t total)>;
Table readTable(CheckedFile& archive, const TableProgress& progress = {});

// Where the table ends by the header's count: data starting before it lies over header or table.
std::int64_t tableEnd(const ArchiveHeader& header);

// The name field with every byte after the first zero cleared, so equal names compare equal.
NameField normalizedName(const NameField& name);
// Whether two name fields hold the same name, whatever lies after their first zero.
bool sameName(const NameField& a, const NameField& b);

} // namespace qb
