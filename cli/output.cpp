/*
 * Gathers output in a fixed buffer that is emptied to standard output or onto a caller's string,
 * and writes messages and the progress line to standard error. The formatting calls reserve space
 * with room, write in place and then advance m_used themselves. Longer text goes through bytes,
 * which empties the buffer first so that the order holds. A failed write is thrown from flush or
 * bytes but not from the destructor, so a caller that must know flushes before the Out goes away.
 */
#include "cli/output.h"

#include "archive/failure.h"
#include "archive/names.h"
#include "archive/program_host.h"
#include "cli/command.h"

#include <algorithm>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qbcli {

namespace {

// Skips continuation bytes (10xxxxxx), so the two bytes C3 A9 count as one character.
std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Sets length whatever the answer, as the caller advances by it. A pair led by C2 is taken whole;
// other multibyte sequences pass a byte at a time, which is harmless because a continuation byte
// is never C2 or below 0x80. The index i must be inside the text.
bool isControl(std::string_view utf8, std::size_t i, std::size_t& length) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    length = 1;
    if (c < 0x20 || c == 0x7F)
        return true;
    // U+0080 to U+009F are C1 controls, two bytes in UTF-8.
    if (c == 0xC2 && i + 1 < utf8.size()) {
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        length = 2;
        return next >= 0x80 && next < 0xA0;
    }
    return false;
}
} // namespace

namespace {
// Each byte of a name as UTF-8, made once from the one decoding of Windows-1252.
struct Decoded {
    char utf8[3];
    std::uint8_t length;
    bool control;
};
struct NameTable {
    Decoded bytes[256];
    NameTable() {
        for (int b = 0; b < 256; ++b) {
            Decoded& d = bytes[b];
            d.length = static_cast<std::uint8_t>(
                qb::windows1252AsUtf8(static_cast<unsigned char>(b), d.utf8));
            // C0 controls and DEL are one byte; the C1 controls U+0080 to U+009F are 0xC2
            // 0x80-0x9F.
            const auto first = static_cast<unsigned char>(d.utf8[0]);
            const auto second = static_cast<unsigned char>(d.utf8[1]);
            // The second byte of a two-byte sequence is at least 0x80, so only the upper bound
            // needs a test.
            d.control = d.length == 1 ? first < 0x20 || first == 0x7F
                                      : d.length == 2 && first == 0xC2 && second < 0xA0;
        }
    }
};
const NameTable kNames;

// n in decimal, backwards from end; returns where the digits start.
char* digitsBefore(char* end, std::int64_t n) {
    // Negating as unsigned keeps the lowest int64 value defined, as its magnitude does not fit the
    // signed type. The loop below runs at least once, so 0 gives one digit.
    auto magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    do {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (n < 0)
        *--end = '-';
    return end;
}
} // namespace

Out::Out(std::string subject) : m_buffer(new char[kSize + kRoom]), m_subject(std::move(subject)) {}

// The string must outlive this object, and has all the text only after a flush or the destructor.
Out::Out(std::string* into) : m_buffer(new char[kSize + kRoom]), m_into(into) {}

void Out::failed() const {
    const int code = qb::standardOutputError();
    // The file layer's text for a file not open is its number alone.
    throw qb::Failure(code == qb::io::NotOpen ? "Standard output is closed"
                                              : qb::IoError::textFor(code),
                      m_subject);
}

Out::~Out() {
    if (m_into) {
        m_into->append(m_buffer.get(), m_used);
        return;
    }
    // A failure here has nowhere to go; the caller flushes when it wants to know.
    std::fwrite(m_buffer.get(), 1, m_used, stdout);
    std::fflush(stdout);
}

// The pointer holds until the next flush, and nothing counts as written until the caller advances
// m_used. With 65500 bytes used, asking for 300 passes the 65792 available and flushes first.
char* Out::room(std::size_t n) {
    if (m_used + n > kSize + kRoom)
        flush();
    return m_buffer.get() + m_used;
}

Out& Out::operator<<(std::string_view text) {
    if (text.size() > kRoom) {
        flush();
        return bytes(text.data(), text.size());
    }
    char* at = room(text.size());
    for (const char c : text)
        *at++ = c;
    m_used += text.size();
    // Flushing from kSize on leaves the kRoom bytes behind it free for the next short text.
    if (m_used >= kSize)
        flush();
    return *this;
}

Out& Out::operator<<(std::int64_t n) {
    return right(n, 0);
}

// What is buffered must go out first, or this text would overtake it.
Out& Out::bytes(const char* data, std::size_t n) {
    flush();
    if (m_into) {
        m_into->append(data, n);
        return *this;
    }
    if (std::fwrite(data, 1, n, stdout) != n)
        failed();
    return *this;
}

Out& Out::right(std::int64_t n, int width) {
    // The longest value takes 20 characters, 19 digits and a sign.
    char digits[24];
    char* const end = digits + sizeof digits;
    const char* start = digitsBefore(end, n);
    const auto length = static_cast<std::size_t>(end - start);
    // A number wider than its column is written whole: -42 in width 6 gets three spaces, in width
    // 2 none.
    const std::size_t pad =
        width > 0 && std::size_t(width) > length ? std::size_t(width) - length : 0;
    // Plain loops: for a dozen bytes they beat calls to memset and memcpy.
    char* at = room(pad + length);
    for (std::size_t i = 0; i < pad; ++i)
        *at++ = ' ';
    for (const char* d = start; d != end; ++d)
        *at++ = *d;
    m_used += pad + length;
    return *this;
}

Out& Out::left(std::string_view utf8, int width) {
    *this << utf8;
    const auto length = static_cast<int>(characters(utf8));
    if (length < width) {
        const auto pad = static_cast<std::size_t>(width - length);
        std::memset(room(pad), ' ', pad);
        m_used += pad;
    }
    return *this;
}

Out& Out::name(const qb::NameField& field, NameStyle style, int width) {
    // A name that fills the field has no zero byte, and then ends with the field.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    const auto count = static_cast<std::size_t>(end - field.begin());
    const bool csv = style == NameStyle::Csv || style == NameStyle::CsvShown;
    if (style != NameStyle::Text) {
        // The rare name that needs quoting or escaping takes the general way.
        const bool plain = std::none_of(field.begin(), end, [&](std::uint8_t b) {
            return kNames.bytes[b].control || b == '"' || (csv ? b == ',' : b == '\\');
        });
        // Names taking this way are not padded; width applies only to those written below.
        if (!plain) {
            const std::string utf8 = qb::windows1252ToUtf8(
                std::string_view(reinterpret_cast<const char*>(field.data()), count));
            if (style == NameStyle::Json)
                return *this << jsonString(utf8);
            // Controls are replaced before quoting, so a line break turned into '?' no longer
            // forces quotes.
            return *this << csvField(style == NameStyle::CsvShown ? printableName(utf8) : utf8);
        }
    }
    // Reserves for the worst case, three bytes a character plus two quotes and the padding; only
    // what is used gets counted.
    char* at = room(3 * qb::kNameSize + 2 + std::size_t(std::max(width, 0)));
    char* const begin = at;
    if (style == NameStyle::Json)
        *at++ = '"';
    for (auto b = field.begin(); b != end; ++b) {
        const Decoded& d = kNames.bytes[*b];
        if (d.control) { // only a Text name gets here with one
            *at++ = '?';
        } else {
            *at++ = d.utf8[0];
            if (d.length > 1) {
                *at++ = d.utf8[1];
                if (d.length > 2)
                    *at++ = d.utf8[2];
            }
        }
    }
    if (style == NameStyle::Json)
        *at++ = '"';
    // Each byte of the field is one character, so count serves as the width shown; JSON quotes are
    // not included.
    for (auto n = static_cast<std::ptrdiff_t>(count); n < width; ++n)
        *at++ = ' ';
    m_used += static_cast<std::size_t>(at - begin);
    return *this;
}

void Out::flush() {
    if (m_into) {
        m_into->append(m_buffer.get(), m_used);
        m_used = 0;
        return;
    }
    if (m_used != 0 && std::fwrite(m_buffer.get(), 1, m_used, stdout) != m_used)
        failed();
    m_used = 0;
    // Runs even with an empty buffer, so that text bytes left with stdio is pushed out and its
    // errors are seen.
    if (std::fflush(stdout) != 0)
        failed();
}

// For example, a"b,c becomes "a""b,c", while text with none of the four characters is returned
// unchanged.
std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

// A two-byte control such as C2 85 becomes a single '?'.
std::string printableName(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        if (isControl(utf8, i, length)) {
            out += '?';
        } else {
            out.append(utf8.substr(i, length));
        }
        i += length;
    }
    return out;
}

void message(const std::string& subject, const std::string& text) {
    // Results already handed to stdio appear before the message; text still inside an Out does
    // not.
    std::fflush(stdout);
    // Names and paths in a message may hold control characters, as the names in a listing may.
    const std::string shown = printableName(qb::withFullStop(text));
    if (subject.empty())
        std::fprintf(stderr, "quellbrand-cli: %s\n", shown.c_str());
    else
        std::fprintf(stderr, "quellbrand-cli: %s: %s\n", printableName(shownName(subject)).c_str(),
                     shown.c_str());
}

Progress::Progress(std::string what, bool quiet)
    : m_what(std::move(what)), m_enabled(!quiet && qb::isTerminal(2)),
      m_start(std::chrono::steady_clock::now()), m_last(m_start) {}

Progress::~Progress() {
    clear();
}

void Progress::step(std::int64_t done, std::int64_t total) {
    if (!m_enabled)
        return;
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    // QUELLBRAND_PROGRESS_AT_ONCE: the tests' way to see the line without work that lasts.
    static const bool atOnce = std::getenv("QUELLBRAND_PROGRESS_AT_ONCE") != nullptr;
    // The first line waits for 500 ms of work, and later ones come at least 100 ms apart. The
    // second limit applies only while a line is shown, so the next step after clear may draw at
    // once.
    if ((!atOnce && now - m_start < 500ms) || (m_shown && now - m_last < 100ms))
        return;
    m_last = now;
    m_shown = true;
    // A total of zero counts as finished, which also avoids dividing by it; 1 of 3 gives 33.
    const auto percent = total > 0 ? done * 100 / total : 100;
    std::fprintf(stderr, "\rquellbrand-cli: %s %lld%% (%lld of %lld)", m_what.c_str(),
                 static_cast<long long>(percent), static_cast<long long>(done),
                 static_cast<long long>(total));
    std::fflush(stderr);
}

void Progress::clear() {
    if (!m_shown)
        return;
    m_shown = false;
    // Returns to the line's start and erases to its end, so that later output does not mix with
    // the progress text.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

} // namespace qbcli
