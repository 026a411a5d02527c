#include "cli/select.h"

#include "archive/names.h"

#include <charconv>
#include <unordered_map>

namespace qbcli {

namespace {

// The length of the UTF-8 character that starts at text[i].
std::size_t charLength(std::string_view text, std::size_t i) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// Matches one character c against the set that starts at pattern[p] (just after '['). Sets p
// past the closing ']'; false in matched when the set is not closed, which then is no set.
bool matchSet(std::string_view pattern, std::size_t& p, std::string_view c, bool& closed) {
    std::size_t i = p;
    const bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate)
        ++i;
    bool hit = false;
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        const std::size_t lowLength = charLength(pattern, i);
        const std::string_view low = pattern.substr(i, lowLength);
        i += lowLength;
        std::string_view high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            high = pattern.substr(i + 1, charLength(pattern, i + 1));
            i += 1 + high.size();
        }
        // Byte order of UTF-8 is code point order.
        if (low <= c && c <= high)
            hit = true;
    }
    closed = i < pattern.size();
    if (closed)
        p = i + 1;
    return hit != negate;
}

bool globFrom(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
    // Backtracking to the last '*' only: linear enough for twelve-character names.
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starT = t;
            continue;
        }
        const std::size_t cl = charLength(text, t);
        const std::string_view c = text.substr(t, cl);
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p;
                t += cl;
                continue;
            }
            if (pattern[p] == '[') {
                std::size_t q = p + 1;
                bool closed = false;
                const bool hit = matchSet(pattern, q, c, closed);
                if (closed && hit) {
                    p = q;
                    t += cl;
                    continue;
                }
                if (closed)
                    goto mismatch;
            }
            {
                std::size_t q = p;
                if (pattern[q] == '\\' && q + 1 < pattern.size())
                    ++q;
                const std::size_t pl = charLength(pattern, q);
                if (pattern.substr(q, pl) == c) {
                    p = q + pl;
                    t += cl;
                    continue;
                }
            }
        }
    mismatch:
        if (starP == std::string_view::npos)
            return false;
        p = starP;
        starT += charLength(text, starT);
        t = starT;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool globMatch(std::string_view pattern, std::string_view text) {
    return globFrom(pattern, 0, text, 0);
}

std::int64_t indexOf(std::string_view entry) {
    if (entry.size() < 2 || entry[0] != '#')
        return 0;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(entry.data() + 1, entry.data() + entry.size(), n);
    if (ec != std::errc() || end != entry.data() + entry.size() || n < 1)
        return 0;
    return n;
}

std::string listedName(const qb::EntryRecord& record) {
    return qb::windows1252ToUtf8(qb::nameText(record.name));
}

std::vector<std::int64_t> choose(const Choice& choice, const std::vector<qb::EntryRecord>& records,
                                 std::vector<std::string>& unmatched) {
    const auto count = static_cast<std::int64_t>(records.size());
    std::vector<bool> chosen(records.size(), choice.all);
    std::unordered_map<std::string, bool> byName; // name -> whether an entry has it
    for (const std::string& entry : choice.entries) {
        const std::int64_t index = indexOf(entry);
        if (index > 0) {
            if (index <= count)
                chosen[static_cast<std::size_t>(index - 1)] = true;
            else
                unmatched.push_back(entry);
        } else {
            byName.emplace(entry, false);
        }
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (byName.empty() && choice.globs.empty())
            break;
        const std::string name = listedName(records[i]);
        const auto named = byName.find(name);
        if (named != byName.end()) {
            named->second = true;
            chosen[i] = true;
        }
        for (const std::string& glob : choice.globs)
            if (!chosen[i] && globMatch(glob, name))
                chosen[i] = true;
    }
    for (const std::string& entry : choice.entries) {
        const auto named = byName.find(entry);
        if (named != byName.end() && !named->second) {
            unmatched.push_back(entry);
            named->second = true; // once, however often it was given
        }
    }
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (chosen[i])
            out.push_back(static_cast<std::int64_t>(i) + 1);
    return out;
}

} // namespace qbcli
