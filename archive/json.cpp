/*
 * Builds a quoted JSON string byte by byte, escaping what JSON or a terminal would act on and
 * copying other UTF-8 bytes unchanged.
 */
#include "archive/json.h"

namespace qb {

std::string jsonString(std::string_view utf8) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char ch = utf8[i];
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control below
        // 0x20.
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
        default: {
            // The C0 controls, DEL and the C1 controls (U+0080 to U+009F, 0xC2 0x80-0x9F in
            // UTF-8), which a terminal acts on, are written escaped.
            int control = -1;
            if (c < 0x20 || c == 0x7F)
                control = c;
            else if (c == 0xC2 && i + 1 < utf8.size() &&
                     static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                     static_cast<unsigned char>(utf8[i + 1]) < 0xA0)
                control = static_cast<unsigned char>(utf8[++i]);
            if (control >= 0) {
                out += "\\u00";
                out += hex[control >> 4];
                out += hex[control & 15];
            } else {
                out += ch;
            }
        }
        }
    }
    return out + '"';
}

} // namespace qb
