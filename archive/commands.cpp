#include "archive/commands.h"

#include "archive/cdf_format.h"
#include "archive/checked_file.h"
#include "archive/failure.h"

#include <algorithm>
#include <vector>

namespace qb {

namespace {

constexpr std::size_t kCopyPiece = 1024 * 1024;

// Reads n bytes from source in pieces, handing each piece to sink.
template <typename Sink> void copyInPieces(CheckedFile& source, std::int64_t n, Sink&& sink) {
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(n, kCopyPiece)));
    while (n > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(n, kCopyPiece));
        source.read(piece.data(), take);
        sink(piece.data(), take);
        n -= static_cast<std::int64_t>(take);
    }
}

} // namespace

void openArchive(CheckedFile& archive, const std::string& path) {
    archive.bind(path);
    archive.open();
}

std::int32_t rowsToReserve(CheckedFile& archive, std::int32_t count) {
    return recordsThatFit(archive.size(), count);
}

EntrySpan locateEntry(CheckedFile& archive, std::int32_t offset, std::int32_t size) {
    archive.seek(offset);
    if (size < 0 || std::int64_t{offset} + size > archive.size())
        throw IoError(io::ReadBeyondEnd);
    // Where reading the entry would have left the archive, whether or not it is saved.
    archive.seek(std::int64_t{offset} + size);
    return {offset, size};
}

void saveEntry(CheckedFile& archive, const EntrySpan& entry, const std::string& target,
               Overwrite overwrite) {
    archive.seek(entry.offset);
    if (fileHost().isSameFile(archive.handle(), target))
        throw Failure("Cannot save an entry over the open archive");
    SavedFile out(target, overwrite);
    copyInPieces(archive, entry.size, [&](const char* data, std::size_t n) { out.write(data, n); });
    out.commit();
}

void checkReplacementFits(std::int64_t replacementSize, std::int32_t entrySize) {
    if (replacementSize > entrySize)
        throw Failure("Replacement of " + std::to_string(replacementSize) +
                      " bytes does not fit the entry of " + std::to_string(entrySize) + " bytes");
}

void copyBytes(CheckedFile& from, CheckedFile& to, std::int64_t n) {
    copyInPieces(from, n, [&](const char* data, std::size_t k) { to.write(data, k); });
}

} // namespace qb
