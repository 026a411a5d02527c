#include "archive/names.h"

#include "archive/failure.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qb {

namespace {
// 0x80 to 0x9F, the one range where Windows-1252 differs from Latin-1. The five bytes it leaves
// undefined keep their Latin-1 (control) values, as Windows itself decodes them.
constexpr char16_t kHighRange[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isForbidden(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::strchr("/\\<>:\"|?*", c) != nullptr;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameLetters(std::string_view text, std::string_view upperCase) {
    return text.size() == upperCase.size() &&
           std::equal(text.begin(), text.end(), upperCase.begin(),
                      [](char a, char b) { return upper(a) == b; });
}
} // namespace

bool isReservedDeviceName(std::string_view name) {
    // Windows reads the name up to its first dot, trailing spaces dropped.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (sameLetters(stem, device))
            return true;
    if (stem.size() < 4 ||
        !(sameLetters(stem.substr(0, 3), "COM") || sameLetters(stem.substr(0, 3), "LPT")))
        return false;
    const std::string_view number = stem.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

void decodeWindows1252(std::string_view bytes, char16_t* out) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        *out++ = (c >= 0x80 && c < 0xA0) ? kHighRange[c - 0x80] : char16_t(c);
    }
}

std::string suggestedFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // C1 control characters, U+0080 to U+009F, are two bytes in UTF-8.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80) {
            out += '_';
            ++i;
        } else {
            out += isForbidden(c) ? '_' : name[i];
        }
    }
    if (!out.empty() && std::all_of(out.begin(), out.end(), [](char c) { return c == '.'; }))
        return "_";
    // A file dialog reads a leading "~" or "~user" as that user's home folder, which would put
    // the file in a folder the dialog never showed.
    if (!out.empty() && out.front() == '~')
        out.front() = '_';
    if (isReservedDeviceName(out))
        out.insert(out.begin(), '_');
    // Windows drops trailing dots and spaces from a name, so "a." would save as "a".
    for (auto c = out.rbegin(); c != out.rend() && (*c == '.' || *c == ' '); ++c)
        *c = '_';
    return out;
}

std::size_t windows1252AsUtf8(unsigned char byte, char* out) {
    const char raw = static_cast<char>(byte);
    char16_t unit = 0;
    decodeWindows1252(std::string_view(&raw, 1), &unit);
    // Windows-1252 decodes to the basic plane only, so no unit is half of a pair.
    if (unit < 0x80) {
        out[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        out[0] = static_cast<char>(0xC0 | (unit >> 6));
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (unit >> 12));
    out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return 3;
}

std::string windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    char utf8[3];
    for (const char c : bytes)
        out.append(utf8, windows1252AsUtf8(static_cast<unsigned char>(c), utf8));
    return out;
}

std::string numberedFileName(std::string_view name, int n) {
    const std::size_t dot = name.rfind('.');
    const std::size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return std::string(name.substr(0, stem)) + " (" + std::to_string(n) + ")" +
           std::string(name.substr(stem));
}

std::string cutForMessage(std::string_view utf8, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && characters++ == limit)
            return std::string(utf8.substr(0, i)) + "...";
    return std::string(utf8);
}

std::string foldedCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
            continue;
        }
        if ((c == 0xC3 || c == 0xC5) && i + 1 < utf8.size()) {
            // U+00C0-U+00DE (but U+00D7, the multiplication sign) and the Windows-1252 capitals
            // U+0152, U+0160, U+0178, U+017D, all two bytes.
            const auto d = static_cast<unsigned char>(utf8[i + 1]);
            unsigned char lower = d;
            if (c == 0xC3 && d >= 0x80 && d <= 0x9E && d != 0x97)
                lower = static_cast<unsigned char>(d + 0x20);
            else if (c == 0xC5 && (d == 0x92 || d == 0xA0 || d == 0xBD))
                lower = static_cast<unsigned char>(d + 1);
            if (c == 0xC5 && d == 0xB8) { // U+0178 folds to U+00FF
                out += "\xC3\xBF";
            } else {
                out += static_cast<char>(c);
                out += static_cast<char>(lower);
            }
            ++i;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string FileNamer::take(const std::string& name,
                            const std::function<bool(const std::string&)>& standing) {
    const auto free = [&](const std::string& candidate) {
        return m_given.count(m_foldCase ? foldedCase(candidate) : candidate) == 0 &&
               !(standing && standing(candidate));
    };
    std::string chosen = name;
    if (!free(chosen)) {
        // The numbers below the one remembered were all taken when they were tried.
        int& n = m_next.try_emplace(m_foldCase ? foldedCase(name) : name, 2).first->second;
        do
            chosen = numberedFileName(name, n++);
        while (!free(chosen));
    }
    m_given.insert(m_foldCase ? foldedCase(chosen) : chosen);
    return chosen;
}

namespace {

// The next code point of UTF-8 text, or U+FFFF for a malformed sequence (never in Windows-1252).
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) > text.size())
        return 0xFFFF;
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i++]);
        if ((next & 0xC0) != 0x80)
            return 0xFFFF;
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

// The Windows-1252 byte for a code point, or -1.
int windows1252Byte(char32_t c) {
    static const std::array<char16_t, 256> decoded = [] {
        std::array<char16_t, 256> table{};
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[static_cast<std::size_t>(b)] = static_cast<char>(b);
        decodeWindows1252(all, table.data());
        return table;
    }();
    for (int b = 0; b < 256; ++b)
        if (decoded[static_cast<std::size_t>(b)] == c)
            return b;
    return -1;
}

} // namespace

std::string entryNameText(const NameField& name) {
    return windows1252ToUtf8(nameText(name));
}

NameField encodeEntryName(std::string_view name) {
    std::string bytes;
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = nextCodePoint(name, i);
        if (c == 0)
            throw Failure("An entry name cannot hold a zero byte");
        const int b = windows1252Byte(c);
        if (b < 0)
            throw Failure("The name \"" + std::string(name) + "\"" +
                          " has a character Windows-1252 cannot hold");
        bytes += static_cast<char>(b);
    }
    if (bytes.empty())
        throw Failure("An entry name cannot be empty");
    if (bytes.size() > kNameSize)
        throw Failure("The name \"" + std::string(name) + "\"" + " is " +
                      std::to_string(bytes.size()) + " bytes in Windows-1252; at most " +
                      std::to_string(kNameSize) + " fit");
    NameField field{};
    std::memcpy(field.data(), bytes.data(), bytes.size());
    return field;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace qb
