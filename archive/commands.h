#pragma once
// The archive side of the Open, Extract and Replace commands: the byte work, kept apart from
// the window so it is tested without one.

#include "archive/checked_file.h"

#include <cstdint>
#include <string>

namespace qb {

// Open: releases whatever the file variable held, then binds it to path and opens it for
// reading and writing.
void openArchive(CheckedFile& archive, const std::string& path);

// How many list rows to reserve for count entries: never more than the file can hold, so a
// huge count in a small file costs no memory.
std::int32_t rowsToReserve(CheckedFile& archive, std::int32_t count);

// Where an entry's data lies in the open archive, once checked to lie wholly inside it.
struct EntrySpan {
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

// Checks the entry: a negative offset fails as a seek to it would, a negative size or data past
// the archive's end with "Read beyond end of file", as reading it would. The archive is left
// positioned behind the entry's data.
EntrySpan locateEntry(CheckedFile& archive, std::int32_t offset, std::int32_t size);

// Copies the entry's bytes into the file at target, in bounded pieces, replacing the file only
// once every byte is written. Saving over the open archive itself is refused.
void saveEntry(CheckedFile& archive, const EntrySpan& entry, const std::string& target,
               Overwrite overwrite = Overwrite::Allowed);

// Refuses a replacement longer than the entry: its surplus would overwrite the data of
// whatever follows, and the table would never show it.
void checkReplacementFits(std::int64_t replacementSize, std::int32_t entrySize);

// Copies n bytes from from's position to to's position, in bounded pieces.
void copyBytes(CheckedFile& from, CheckedFile& to, std::int64_t n);

} // namespace qb
