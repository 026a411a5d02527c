#pragma once
// What the companion writes: results to standard output through one buffer, messages and the
// progress line to standard error.

#include "archive/cdf_format.h"
#include "archive/json.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// What a listing of ten million entries is made of, a few bytes a call: inlined even where the
// compiler would not, for a call costs about as much as the work.
#if defined(__GNUC__)
#define QB_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define QB_ALWAYS_INLINE __forceinline
#else
#define QB_ALWAYS_INLINE inline
#endif

namespace qbcli {

// Output made ahead, as on another thread, to be written out later: its bytes are kept from one
// use to the next and never cleared, as fresh memory for every piece of a long listing would be.
struct OutText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

// Standard output, buffered; a failed write ends the command with code 2 and the I/O text,
// said about subject (the archive the output is about).
class Out {
public:
    explicit Out(std::string subject = {});
    // Into text instead, behind what it holds, written in place and grown as needed.
    explicit Out(OutText* into);
    ~Out();
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    Out& operator<<(std::string_view text);
    Out& operator<<(std::int64_t n);
    Out& bytes(const char* data, std::size_t n);
    // Pads to width with spaces, on the left (numbers) or the right (names, counted in
    // characters, not bytes).
    Out& right(std::int64_t n, int width);
    Out& left(std::string_view utf8, int width);
    // An entry's name decoded to UTF-8 as each format writes it: for people (controls as '?',
    // padded to width characters), as a CSV field (exact, or with controls as '?' for a
    // terminal), or as a JSON string (controls escaped). Listing ten million entries comes down
    // to this, so it writes straight into the buffer.
    enum class NameStyle { Text, Csv, CsvShown, Json };
    Out& name(const qb::NameField& name, NameStyle style, int width = 0);
    void flush();

private:
    static constexpr std::size_t kSize = 1 << 16;
    static constexpr std::size_t kRoom = 256; // the most one call may add at once
    QB_ALWAYS_INLINE char* room(std::size_t n) {
        return m_used + n <= m_capacity ? m_buffer + m_used : grow(n);
    }
    char* grow(std::size_t n);
    Out& rightOverflowing(std::int64_t n, int width);
    // A name of more than printable ASCII, or one that needs quoting.
    Out& otherName(const qb::NameField& name, std::size_t length, NameStyle style, int width);

    std::unique_ptr<char[]> m_own;
    char* m_buffer = nullptr; // m_own's, or those of the text written into
    std::size_t m_capacity = 0;
    std::size_t m_used = 0;
    OutText* m_into = nullptr;
    std::string m_subject;
    [[noreturn]] void failed() const;
};

QB_ALWAYS_INLINE Out& Out::operator<<(std::string_view text) {
    if (text.size() > kRoom)
        return bytes(text.data(), text.size());
    std::memcpy(room(text.size()), text.data(), text.size());
    m_used += text.size();
    if (m_used >= kSize && !m_into)
        flush();
    return *this;
}

inline Out& Out::operator<<(std::int64_t n) {
    return right(n, 0);
}

QB_ALWAYS_INLINE Out& Out::right(std::int64_t n, int width) {
    static constexpr std::uint64_t kTens[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000};
    // Nearly always the number fits its column: spaces, then its digits from the right.
    if (width <= 0 || width > 18 ||
        (n >= 0 ? std::uint64_t(n) >= kTens[width] : 0 - std::uint64_t(n) >= kTens[width - 1]))
        return rightOverflowing(n, width);
    char* at = room(std::size_t(width));
    std::memset(at, ' ', std::size_t(width));
    char* end = at + width;
    std::uint64_t rest = n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
    do {
        *--end = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest);
    if (n < 0)
        *--end = '-';
    m_used += std::size_t(width);
    return *this;
}

QB_ALWAYS_INLINE Out& Out::name(const qb::NameField& field, NameStyle style, int width) {
    std::size_t length = 0;
    while (length < qb::kNameSize && field[length] != 0)
        ++length;
    // Printable ASCII that needs no quoting, nearly every name, is copied as it stands.
    const bool csv = style == NameStyle::Csv || style == NameStyle::CsvShown;
    bool simple = true;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = field[i];
        simple &= b >= 0x20 && b < 0x7F &&
                  (style == NameStyle::Text || (b != '"' && b != (csv ? ',' : '\\')));
    }
    if (!simple)
        return otherName(field, length, style, width);
    char* const begin = room(qb::kNameSize + 2 + std::size_t(width > 0 ? width : 0));
    char* at = begin;
    if (style == NameStyle::Json)
        *at++ = '"';
    std::memcpy(at, field.data(), qb::kNameSize);
    at += length;
    if (style == NameStyle::Json)
        *at++ = '"';
    for (auto n = static_cast<int>(length); n < width; ++n)
        *at++ = ' ';
    m_used += static_cast<std::size_t>(at - begin);
    return *this;
}

// A field as RFC 4180 writes it: quoted, with quotes doubled, when it holds a comma, a quote or
// a line break.
std::string csvField(std::string_view text);
using qb::jsonString;
// Text for people, a name or a whole message: control characters, which a terminal would act
// on, shown as '?'.
std::string printableName(std::string_view utf8);

// "quellbrand-cli: SUBJECT: TEXT" on standard error, the text with the failure report's full stop.
void message(const std::string& subject, const std::string& text);

// A progress line on standard error, shown only when it is a terminal, not quiet, and the work
// has already taken half a second.
class Progress {
public:
    Progress(std::string what, bool quiet);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void step(std::int64_t done, std::int64_t total);
    void clear();

private:
    std::string m_what;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};

} // namespace qbcli
