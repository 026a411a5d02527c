/*
 * Turns an archive's header and entry records into memory, either one at a time, by chosen index,
 * or as a whole table. TableReader takes the header first, then refills one bounded buffer from
 * the archive's current position and decodes records out of it. Nothing else may therefore move
 * that file's position between calls to next. readTable drives the same reader to its end but
 * accepts a truncated table, while readRecords seeks for itself.
 */
#include "archive/table.h"

#include "archive/checked_file.h"
#include "archive/failure.h"

#include <algorithm>

namespace qb {

namespace {
constexpr std::int32_t kPieceRecords = 4096;
}

TableReader::TableReader(CheckedFile& archive) : m_archive(archive) {
    m_archive.seek(0);
    m_header = readArchiveHeader(m_archive);
    m_fitting = recordsThatFit(m_archive.size(), m_header.count);
}

void TableReader::fill() {
    // When this runs every buffered record has been handed out, so m_read is also the number
    // fetched: 5000 fitting records come as 4096, then 904.
    const std::int32_t take = std::min(kPieceRecords, m_fitting - m_read);
    m_piece.resize(static_cast<std::size_t>(take) * kRecordSize);
    m_archive.read(m_piece.data(), m_piece.size());
    m_at = 0;
}

bool TableReader::next(EntryRecord& record) {
    if (m_at == m_piece.size()) {
        if (m_read == m_fitting) {
            // With a count of 10 and room for 7, seven calls succeed and the eighth throws.
            if (m_header.count > m_fitting)
                throw IoError(io::ReadBeyondEnd, m_archive.path());
            return false;
        }
        fill();
    }
    record = decodeRecord(m_piece.data() + m_at);
    m_at += kRecordSize;
    ++m_read;
    return true;
}

EntryRecord decodeRecord(const std::uint8_t* bytes) {
    EntryRecord record;
    std::copy(bytes, bytes + kNameSize, record.name.begin());
    record.offset = decodeInt32(bytes + kNameSize);
    record.size = decodeInt32(bytes + kNameSize + 4);
    return record;
}

std::vector<EntryRecord> readRecords(CheckedFile& archive,
                                     const std::vector<std::uint32_t>& indexes) {
    // Records at most this far apart are read in one piece with those between.
    constexpr std::uint32_t kGap = 64;
    std::vector<EntryRecord> records;
    records.reserve(indexes.size());
    std::vector<std::uint8_t> piece;
    for (std::size_t i = 0; i < indexes.size();) {
        std::size_t last = i;
        // Indexes 1, 65 and 130 give two runs: 65 - 1 is 64 and joins, 130 - 65 is 65 and does
        // not. The second condition keeps a run within kPieceRecords records, bounding the buffer.
        // A repeated index stays in the run and is decoded again.
        while (last + 1 < indexes.size() && indexes[last + 1] - indexes[last] <= kGap &&
               indexes[last + 1] - indexes[i] < std::uint32_t(kPieceRecords))
            ++last;
        const std::uint32_t first = indexes[i];
        piece.resize(std::size_t(indexes[last] - first + 1) * kRecordSize);
        archive.seek(kHeaderSize + kRecordSize * (std::int64_t{first} - 1));
        archive.read(piece.data(), piece.size());
        for (; i <= last; ++i)
            records.push_back(
                decodeRecord(piece.data() + std::size_t(indexes[i] - first) * kRecordSize));
    }
    return records;
}

Table readTable(CheckedFile& archive, const TableProgress& progress) {
    Table table;
    TableReader reader(archive);
    table.header = reader.header();
    table.fileLength = archive.size();
    table.records.reserve(static_cast<std::size_t>(reader.recordsInFile()));
    EntryRecord record;
    try {
        while (reader.next(record)) {
            table.records.push_back(record);
            if (progress && table.records.size() % kPieceRecords == 0)
                progress(std::int64_t(table.records.size()), reader.recordsInFile());
        }
    } catch (const IoError& error) {
        // Truncation keeps the records read so far, and cutShort() then reports it; other failures
        // pass on. The reader is built outside the try, so a header that cannot be read still
        // fails.
        if (error.code() != io::ReadBeyondEnd)
            throw;
    }
    return table;
}

std::int64_t tableEnd(const ArchiveHeader& header) {
    // A negative count is taken as an empty table, ending right behind the header.
    return kHeaderSize + kRecordSize * std::max<std::int64_t>(header.count, 0);
}

bool sameName(const NameField& a, const NameField& b) {
    for (std::size_t i = 0; i < kNameSize; ++i) {
        if (a[i] != b[i])
            return false;
        // Both bytes are zero here, so the names end together; names filling the whole field have
        // no zero and are compared to the last byte.
        if (a[i] == 0)
            return true;
    }
    return true;
}

NameField normalizedName(const NameField& name) {
    NameField out{};
    const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
    std::copy(name.begin(), end, out.begin());
    return out;
}

} // namespace qb
