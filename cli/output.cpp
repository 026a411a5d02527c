#include "cli/output.h"

#include "archive/failure.h"
#include "archive/program_host.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace qbcli {

namespace {
constexpr std::size_t kFlushAt = 1 << 16;

std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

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

Out::Out() {
    m_buffer.reserve(kFlushAt + 256);
}

Out::~Out() {
    // A failure here has nowhere to go; the caller flushes when it wants to know.
    std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
    std::fflush(stdout);
}

Out& Out::operator<<(std::string_view text) {
    m_buffer.append(text);
    if (m_buffer.size() >= kFlushAt)
        flush();
    return *this;
}

Out& Out::operator<<(std::int64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

Out& Out::bytes(const char* data, std::size_t n) {
    flush();
    if (std::fwrite(data, 1, n, stdout) != n)
        throw qb::Failure(std::strerror(errno));
    return *this;
}

Out& Out::right(std::int64_t n, int width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const auto length = static_cast<int>(end - digits);
    if (length < width)
        m_buffer.append(static_cast<std::size_t>(width - length), ' ');
    return *this << std::string_view(digits, static_cast<std::size_t>(length));
}

Out& Out::left(std::string_view utf8, int width) {
    const auto length = static_cast<int>(characters(utf8));
    m_buffer.append(utf8);
    if (length < width)
        m_buffer.append(static_cast<std::size_t>(width - length), ' ');
    return *this;
}

void Out::flush() {
    if (!m_buffer.empty() &&
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout) != m_buffer.size())
        throw qb::Failure(std::strerror(errno));
    m_buffer.clear();
    if (std::fflush(stdout) != 0)
        throw qb::Failure(std::strerror(errno));
}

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

std::string jsonString(std::string_view utf8) {
    std::string out = "\"";
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + '"';
}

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
    std::fflush(stdout);
    const std::string shown = qb::withFullStop(text);
    if (subject.empty())
        std::fprintf(stderr, "quellbrand-cli: %s\n", shown.c_str());
    else
        std::fprintf(stderr, "quellbrand-cli: %s: %s\n", subject.c_str(), shown.c_str());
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
    if (now - m_start < 500ms || (m_shown && now - m_last < 100ms))
        return;
    m_last = now;
    m_shown = true;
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
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

} // namespace qbcli
