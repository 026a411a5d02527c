#pragma once
// Entry names as text: how they are shown, and what file name they suggest.

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// Single-byte names in the Windows-1252 code page, as UTF-16. out must hold bytes.size() units;
// every byte becomes exactly one unit.
void decodeWindows1252(std::string_view bytes, char16_t* out);

// A bare file name made from an entry name (UTF-8): path separators, a drive's colon, control
// characters and the characters Windows forbids in names become '_', as does a leading '~' (a
// home folder to a file dialog), and a name of dots alone becomes "_", so the name can only
// ever mean a file in the folder the user is in.
std::string suggestedFileName(std::string_view name);

} // namespace qb
