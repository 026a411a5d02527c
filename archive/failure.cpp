/*
 * Turns file-call result codes and malformed numbers into exceptions with texts for the user.
 * check throws an IoError worded by textFor, and strToInt throws a ConversionError quoting the
 * whole text it was given. Both derive from Failure, which carries the text and the subject.
 */
#include "archive/failure.h"

#include <charconv>

namespace qb {

void check(int code, const std::string& subject) {
    if (code != 0)
        throw IoError(code, subject);
}

IoError::IoError(int code, std::string subject)
    : Failure(textFor(code), std::move(subject)), m_code(code) {}

std::string IoError::textFor(int code) {
    switch (code) {
    case io::FileNotFound:
        return "File not found";
    case io::InvalidFilename:
        return "Invalid filename";
    case io::TooManyOpenFiles:
        return "Too many open files";
    case io::AccessDenied:
        return "File access denied";
    case io::ReadBeyondEnd:
        return "Read beyond end of file";
    case io::FileExists:
        return "File exists";
    case io::DiskFull:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

std::string withFullStop(std::string text) {
    // Compared as unsigned, so a text ending in a non-ASCII UTF-8 byte gets its stop too, while
    // one ending in '!' (0x21) or ')' (0x29) stays as it is.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

ConversionError::ConversionError(std::string_view text)
    : Failure("'" + std::string(text) + "' is not a valid integer value") {}

std::int32_t strToInt(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // from_chars takes no sign of its own for unsigned, so read the magnitude and apply it.
    std::uint64_t magnitude = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude);
    // ptr short of end means a stray character, as in "12a"; ec also reports digits too many for
    // 64 bits.
    if (digits.empty() || ec != std::errc() || ptr != end)
        throw ConversionError(text);
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not. Negating
    // in 64 bits keeps that magnitude from overflowing.
    const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    if (magnitude > limit)
        throw ConversionError(text);
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

} // namespace qb
