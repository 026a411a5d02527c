// Arbitrary bytes as an archive on disk: the header and table read as Open reads them, each
// entry checked as Extract checks it and, for the first few, saved. Nothing may crash, leak or
// claim more than the file holds.

#include "archive/cdf_format.h"
#include "archive/checked_file.h"
#include "archive/commands.h"
#include "archive/failure.h"
#include "archive/names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string scratch(const char* name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/quellbrand-fuzz-" +
           std::to_string(::getpid()) + "-" + name;
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(file)) != EOF)
            bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(file);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string archivePath = scratch("archive.CDF");
    static const std::string targetPath = scratch("entry.out");
    if (std::FILE* file = std::fopen(archivePath.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    qb::CheckedFile archive;
    try {
        qb::openArchive(archive, archivePath);
        const qb::ArchiveHeader header = qb::readArchiveHeader(archive);
        const std::int32_t rows = qb::recordsThatFit(archive.size(), header.count);
        require(rows >= 0 && (rows == 0 || 20 + std::int64_t{rows} * 20 <= std::int64_t(size)),
                "the reservation exceeds what the file holds");
        std::vector<qb::EntryRecord> records;
        for (std::int32_t i = 0; i < header.count; ++i)
            records.push_back(qb::readEntryRecord(archive));
        require(records.size() <= (size - 20) / 20, "more records than the file holds");
        for (std::size_t i = 0; i < records.size(); ++i) {
            const qb::EntryRecord& record = records[i];
            const std::string name = qb::nameText(record.name);
            require(name.size() <= 12, "a name longer than its field");
            try {
                const qb::EntrySpan entry = qb::locateEntry(archive, record.offset, record.size);
                require(entry.offset >= 0 && entry.size >= 0 &&
                            entry.offset + entry.size <= std::int64_t(size),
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
    } catch (const qb::Failure&) {
    }
    return 0;
}
