#pragma once
// Entry names as text: how they are shown, and what file name they suggest.

#include "archive/cdf_format.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qb {

// Single-byte names in the Windows-1252 code page, as UTF-16. out must hold bytes.size() units;
// every byte becomes exactly one unit.
void decodeWindows1252(std::string_view bytes, char16_t* out);

// The same decoding, as UTF-8: one byte into out (room for three), returning how many it took;
// or a whole name.
std::size_t windows1252AsUtf8(unsigned char byte, char* out);
std::string windows1252ToUtf8(std::string_view bytes);

// An entry's name as the user reads it: Windows-1252 decoded to UTF-8.
std::string entryNameText(const NameField& name);
// The name field for a name the user typed (UTF-8): refused, saying why, unless it is 1 to 12
// bytes in Windows-1252 with no zero byte.
NameField encodeEntryName(std::string_view name);

// The last part of a path: what follows its last '/'.
std::string baseName(const std::string& path);

// A bare file name made from an entry name (UTF-8): path separators, a drive's colon, control
// characters and the characters Windows forbids in names become '_', as does a leading '~' (a
// home folder to a file dialog), and a name of dots alone becomes "_", so the name can only
// ever mean a file in the folder the user is in. What Windows reserves is guarded on every
// system, so that a suggested name also means a file there: a device's name gets a '_' in
// front, and trailing dots and spaces become '_'.
std::string suggestedFileName(std::string_view name);

// Whether Windows takes a file name (UTF-8, no folder) for a device in every folder: CON, PRN,
// AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (also with a superscript 1, 2 or 3), in any letter
// case, with or without an extension, with spaces before the extension.
bool isReservedDeviceName(std::string_view name);

// The n-th file of the same bare name, n from 2: " (n)" goes before the extension, so
// "a.txt" becomes "a (2).txt"; a name whose only dot leads it has no extension.
std::string numberedFileName(std::string_view name, int n);

// A name or other text to echo in a message: whole when it has at most limit characters (UTF-8),
// else its first limit characters and "...", so a hostile input cannot flood the terminal.
std::string cutForMessage(std::string_view utf8, std::size_t limit = 64);

// The text with its letters in lower case, as a file system that folds case compares names:
// ASCII and the letters of Windows-1252 (UTF-8 in, UTF-8 out).
std::string foldedCase(std::string_view utf8);

// File names handed out once each: a name itself while it is free, else the first free one of
// its numbered names. standing, when given, tells of names already taken by files there. Each
// name remembers how far its numbering got, so n entries of one name cost n tries, not n * n / 2.
// With foldCase, names that differ only in letter case count as one name, as on a file system
// that folds case.
class FileNamer {
public:
    explicit FileNamer(bool foldCase = false) : m_foldCase(foldCase) {}
    std::string take(const std::string& name,
                     const std::function<bool(const std::string&)>& standing = {});

private:
    bool m_foldCase;
    std::unordered_set<std::string> m_given; // folded when m_foldCase
    std::unordered_map<std::string, int> m_next;
};

} // namespace qb
