// Arbitrary bytes as an archive on disk: the header and table read as Open reads them, each
// entry checked as Extract checks it and, for the first few, saved and then replaced with bytes
// of the input. Nothing may crash, leak or claim more than the file holds, and a Replace changes
// its own bytes or none.

#include "require.h"
#include "scratch.h"

#include "archive/cdf_format.h"
#include "archive/checked_file.h"
#include "archive/commands.h"
#include "archive/failure.h"
#include "archive/names.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using fuzz::fileBytes;
using fuzz::require;
using fuzz::writeBytes;

namespace {

// Replace as the window runs it, over one entry: either exactly the replacement's bytes land
// at the entry's offset, inside the entry's data, or nothing changes at all.
void replaceAndCompare(qb::CheckedFile& archive, const qb::EntryRecord& record,
                       const std::string& replacementPath,
                       const std::vector<std::uint8_t>& replacementBytes) {
    const std::vector<std::uint8_t> before = fileBytes(archive.path());
    qb::CheckedFile replacement;
    replacement.bind(replacementPath);
    replacement.openForReading();
    const qb::EntrySpan entry{record.offset, record.size};
    bool replaced = false;
    try {
        qb::replaceEntry(archive, entry, replacement, replacement.size());
        replaced = true;
    } catch (const qb::Failure&) {
    }
    std::vector<std::uint8_t> expected = before;
    if (replaced && !replacementBytes.empty()) {
        // The table is the records that lie in the file: after a table cut short, the listed
        // rows can be replaced, and what the header's count claims past the file's end is data.
        const std::int32_t count = qb::recordsThatFit(static_cast<std::int64_t>(before.size()),
                                                      qb::decodeInt32(before.data() + 12));
        require(entry.offset >= 20 + 20 * std::max<std::int64_t>(count, 0),
                "Replace wrote into the header or the entry table");
        require(entry.offset + entry.size <= std::int64_t(before.size()) &&
                    std::int64_t(replacementBytes.size()) <= entry.size,
                "Replace wrote outside the entry");
        std::copy(replacementBytes.begin(), replacementBytes.end(),
                  expected.begin() + entry.offset);
    }
    require(fileBytes(archive.path()) == expected,
            replaced ? "Replace changed a byte outside the replaced range"
                     : "a refused or failed Replace changed the archive");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string archivePath = fuzz::scratch().file("archive.CDF");
    static const std::string targetPath = fuzz::scratch().file("entry.out");
    static const std::string replacementPath = fuzz::scratch().file("replacement");
    writeBytes(archivePath, data, size);
    qb::CheckedFile archive;
    try {
        qb::openArchive(archive, archivePath);
        const qb::ArchiveHeader header = qb::readArchiveHeader(archive);
        const std::int32_t rows = qb::recordsThatFit(archive.size(), header.count);
        require(rows >= 0 && (rows == 0 || 20 + std::int64_t{rows} * 20 <= std::int64_t(size)),
                "the reservation exceeds what the file holds");
        // A table cut short leaves the records before the cut listed, and usable.
        std::vector<qb::EntryRecord> records;
        try {
            for (std::int32_t i = 0; i < header.count; ++i)
                records.push_back(qb::readEntryRecord(archive));
        } catch (const qb::Failure&) {
        }
        require(records.size() <= (size - 20) / 20, "more records than the file holds");
        for (std::size_t i = 0; i < records.size(); ++i) {
            const qb::EntryRecord& record = records[i];
            const std::string name = qb::nameText(record.name);
            require(name.size() <= 12, "a name longer than its field");
            try {
                const qb::EntrySpan entry = qb::locateEntry(archive, record.offset, record.size);
                // An empty entry may lie anywhere from 0 up: it is saved as an empty file.
                require(entry.offset >= 0 && entry.size >= 0 &&
                            (entry.size == 0 || entry.offset + entry.size <= std::int64_t(size)),
                        "an entry located outside the archive");
                if (i < 4) {
                    qb::saveEntry(archive, entry, targetPath);
                    const std::vector<std::uint8_t> saved = fileBytes(targetPath);
                    require(saved.size() == std::size_t(entry.size) &&
                                (saved.empty() ||
                                 std::memcmp(saved.data(), data + entry.offset, saved.size()) == 0),
                            "the saved entry differs from the archive's bytes");
                }
            } catch (const qb::Failure&) {
            }
        }
        // The replacement is made from the input (of 20 bytes at least, since its header was
        // read): as many of its bytes before the last one as the last one says.
        const std::size_t n = std::min<std::size_t>(data[size - 1], size - 1);
        const std::vector<std::uint8_t> replacementBytes(data + size - 1 - n, data + size - 1);
        writeBytes(replacementPath, replacementBytes.data(), replacementBytes.size());
        for (std::size_t i = 0; i < records.size() && i < 4; ++i)
            replaceAndCompare(archive, records[i], replacementPath, replacementBytes);
    } catch (const qb::Failure&) {
    }
    return 0;
}
