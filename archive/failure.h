#pragma once
// Failures that end a command. Their texts are the ones the user reads in the failure report.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qb {

// Any failure meant for the user; what() is the text shown (the report adds the full stop).
// Its subject is the path it is about, where one file is; empty where none is known.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text, std::string subject = {})
        : std::runtime_error(text), m_text(text), m_subject(std::move(subject)) {}
    // The whole text: what() ends at a zero byte, which a name quoted in it may hold.
    const std::string& text() const { return m_text; }
    const std::string& subject() const { return m_subject; }
    // Gives the failure a subject unless it already names one: the file nearest the fault wins.
    Failure& about(const std::string& subject) {
        if (m_subject.empty())
            m_subject = subject;
        return *this;
    }

private:
    std::string m_text;
    std::string m_subject;
};

// A failed file operation: the code and its fixed text.
class IoError : public Failure {
public:
    explicit IoError(int code, std::string subject = {});
    int code() const { return m_code; }
    static std::string textFor(int code);

private:
    int m_code;
};

// A file host call's result: 0 passes, any other code is raised as IoError about subject.
void check(int code, const std::string& subject = {});

// Codes the file layer raises itself; the rest come from the host system.
namespace io {
constexpr int FileNotFound = 2;
constexpr int InvalidFilename = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int ReadBeyondEnd = 100;
constexpr int FileExists = 80;
constexpr int DiskFull = 101;
constexpr int NotOpen = 103;
constexpr int NegativeSeek = 131;
// A lock that another holder's stands against (the number of Windows' lock violation).
constexpr int InUse = 33;
} // namespace io

// The text as the failure report shows it: a full stop is added when the text is not empty and
// its last character sorts after one.
std::string withFullStop(std::string text);

// A text that is not a decimal integer.
class ConversionError : public Failure {
public:
    explicit ConversionError(std::string_view text);
};

// Signed 32-bit decimal text, as the display fields hold it: an optional minus or plus sign and
// digits, nothing else. Throws ConversionError.
std::int32_t strToInt(std::string_view text);

} // namespace qb
