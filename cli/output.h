#pragma once
// What the companion writes: results to standard output through one buffer, messages and the
// progress line to standard error.

#include "archive/cdf_format.h"
#include "archive/json.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qbcli {

// Standard output, buffered; a failed write ends the command with code 2 and the I/O text,
// said about subject (the archive the output is about).
class Out {
public:
    explicit Out(std::string subject = {});
    // Into a string instead, for a piece made on another thread.
    explicit Out(std::string* into);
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
    char* room(std::size_t n);

    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    std::string* m_into = nullptr;
    std::string m_subject;
    [[noreturn]] void failed() const;
};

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
