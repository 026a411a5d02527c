#pragma once
// Entry names as text: how they are shown, and what file name they suggest.

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// Single-byte names in the Windows-1252 code page, as UTF-16. out must hold bytes.size() units;
// every byte becomes exactly one unit.
void decodeWindows1252(std::string_view bytes, char16_t* out);

// The same decoding, as UTF-8: one byte into out (room for three), returning how many it took;
// or a whole name.
std::size_t windows1252AsUtf8(unsigned char byte, char* out);
std::string windows1252ToUtf8(std::string_view bytes);

// A bare file name made from an entry name (UTF-8): path separators, a drive's colon, control
// characters and the characters Windows forbids in names become '_', as does a leading '~' (a
// home folder to a file dialog), and a name of dots alone becomes "_", so the name can only
// ever mean a file in the folder the user is in.
std::string suggestedFileName(std::string_view name);

// The n-th file of the same bare name, n from 2: " (n)" goes before the extension, so
// "a.txt" becomes "a (2).txt"; a name whose only dot leads it has no extension.
std::string numberedFileName(std::string_view name, int n);

} // namespace qb
