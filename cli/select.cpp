/*
 * Turns what the user typed into record indexes: choose sorts entries into "#N" indexes and names,
 * then walks the table once, comparing each decoded name with the wanted names and running the
 * wildcards over it. The matcher works on UTF-8 text a whole character at a time, with globFrom
 * driving and matchSet, className and inClass handling bracket sets. globProblem walks a pattern
 * with the same class parser, so an unknown class name can be reported before matching, where it
 * would just count as no hit.
 */
#include "cli/select.h"

#include "archive/names.h"

#include <charconv>
#include <unordered_map>

namespace qbcli {

namespace {

// The length of the UTF-8 character that starts at text[i].
std::size_t charLength(std::string_view text, std::size_t i) {
    // Starts at 1 so that callers advance even on a stray continuation byte. For "é" (C3 A9) the
    // second byte has the top bits 10, so the result is 2.
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// The code point of one UTF-8 character.
std::uint32_t codePoint(std::string_view c) {
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed. C3 A9 gives
    // 0x03 << 6 | 0x29 = 0xE9.
    const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(c[i])); };
    if (c.size() == 2)
        return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (c.size() == 3)
        return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if (c.size() == 4)
        return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    // A single byte, or a run longer than four, yields its first byte.
    return c.empty() ? 0 : b(0);
}

// The letters of Windows-1252 beyond ASCII, capitals first.
bool isUpperBeyondAscii(std::uint32_t cp) {
    // 0xD7 is the multiplication sign, in the middle of the capitals; 0xF7, the division sign, is
    // left out of the small letters likewise.
    return (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || cp == 0x152 || cp == 0x160 || cp == 0x178 ||
           cp == 0x17D;
}
bool isLowerBeyondAscii(std::uint32_t cp) {
    return (cp >= 0xDF && cp <= 0xFF && cp != 0xF7) || cp == 0xAA || cp == 0xB5 || cp == 0xBA ||
           cp == 0x153 || cp == 0x161 || cp == 0x17E || cp == 0x192;
}

// Whether cp is in the POSIX class of that name; false in known for a name of no class.
bool inClass(std::string_view name, std::uint32_t cp, bool foldCase, bool& known) {
    const bool upper = (cp >= 'A' && cp <= 'Z') || isUpperBeyondAscii(cp);
    const bool lower = (cp >= 'a' && cp <= 'z') || isLowerBeyondAscii(cp);
    const bool alpha = upper || lower;
    const bool digit = cp >= '0' && cp <= '9';
    const bool cntrl = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    const bool space = cp == ' ' || (cp >= '\t' && cp <= '\r');
    // The no-break space 0xA0 is neither cntrl nor space here, so it is excluded by hand;
    // otherwise it would count as graph and punct. It still counts as print.
    const bool graph = !cntrl && !space && cp != 0xA0;
    known = true;
    if (name == "alpha")
        return alpha;
    if (name == "digit")
        return digit;
    if (name == "alnum")
        return alpha || digit;
    // Folded text has lost its original case, so with foldCase both upper and lower accept any
    // letter.
    if (name == "upper")
        return foldCase ? alpha : upper;
    if (name == "lower")
        return foldCase ? alpha : lower;
    if (name == "space")
        return space;
    if (name == "blank")
        return cp == ' ' || cp == '\t';
    if (name == "punct")
        return graph && !alpha && !digit;
    if (name == "xdigit")
        return digit || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F');
    if (name == "cntrl")
        return cntrl;
    if (name == "print")
        return !cntrl;
    if (name == "graph")
        return graph;
    known = false;
    return false;
}

// The class name of "[:name:]" at pattern[i], or nothing (npos in end) when none starts there.
std::string_view className(std::string_view pattern, std::size_t i, std::size_t& end) {
    // Callers must test end, not the returned name: "[::]" is a class with an empty name. For
    // "[:digit:]" at 0, close is 7, end is 9 and the name has 5 characters. "[:]" has no ":]"
    // after its colon, so it is read as an ordinary set.
    end = std::string_view::npos;
    if (i + 1 >= pattern.size() || pattern[i] != '[' || pattern[i + 1] != ':')
        return {};
    const std::size_t close = pattern.find(":]", i + 2);
    if (close == std::string_view::npos)
        return {};
    end = close + 2;
    return pattern.substr(i + 2, close - i - 2);
}

// Matches one character c against the set that starts at pattern[p] (just after '['). Sets p
// past the closing ']'; false in matched when the set is not closed, which then is no set.
bool matchSet(std::string_view pattern, std::size_t& p, std::string_view c, bool& closed,
              bool foldCase) {
    std::size_t i = p;
    const bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate)
        ++i;
    bool hit = false;
    bool first = true;
    // A ']' in first place, also after '!' or '^', is a member and doesn't close the set: "[]a]"
    // holds ']' and 'a'. The loop runs on after a hit because p must end up past the closing
    // bracket. A backslash has no special role in here.
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        std::size_t classEnd = 0;
        const std::string_view name = className(pattern, i, classEnd);
        if (classEnd != std::string_view::npos) {
            bool known = false;
            if (inClass(name, codePoint(c), foldCase, known))
                hit = true;
            i = classEnd;
            continue;
        }
        const std::size_t lowLength = charLength(pattern, i);
        const std::string_view low = pattern.substr(i, lowLength);
        i += lowLength;
        std::string_view high = low;
        // A '-' right before ']' is a plain member, as in "[a-]". A reversed range such as "[z-a]"
        // matches nothing.
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            high = pattern.substr(i + 1, charLength(pattern, i + 1));
            i += 1 + high.size();
        }
        // Byte order of UTF-8 is code point order.
        if (low <= c && c <= high)
            hit = true;
    }
    // On an unclosed set p stays where it was, and the result has no meaning.
    closed = i < pattern.size();
    if (closed)
        p = i + 1;
    return hit != negate;
}

bool globFrom(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t,
              bool foldCase) {
    // Backtracking to the last '*' only: linear enough for twelve-character names.
    std::size_t starP = std::string_view::npos, starT = 0;
    // With "*ab" on "aab", the star first takes nothing, 'a' matches and 'b' fails on the second
    // 'a'; the star then takes one character and "ab" fits the rest. Going back to an earlier star
    // isn't needed, since the last one can take up whatever the earlier one would have.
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
                // A copy of p, so that an unclosed set leaves the position alone and its '[' is
                // compared below as a literal character.
                std::size_t q = p + 1;
                bool closed = false;
                const bool hit = matchSet(pattern, q, c, closed, foldCase);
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
                // A backslash at the very end of the pattern has nothing to escape and stands for
                // itself.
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
        // The last star takes one more whole character, and matching resumes right behind the
        // star.
        p = starP;
        starT += charLength(text, starT);
        t = starT;
    }
    // The text is used up, so what is left of the pattern must be stars, which can match nothing.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool globMatch(std::string_view pattern, std::string_view text, bool foldCase) {
    // Both sides are folded, so literals and ranges compare alike; the flag is passed on for the
    // classes.
    if (foldCase)
        return globFrom(qb::foldedCase(pattern), 0, qb::foldedCase(text), 0, true);
    return globFrom(pattern, 0, text, 0, false);
}

std::string globProblem(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        std::size_t end = 0;
        const std::string_view name = className(pattern, i, end);
        if (end == std::string_view::npos)
            continue;
        bool known = false;
        // The code point is a dummy: known depends on the name alone.
        inClass(name, 0, false, known);
        if (!known)
            return "Unknown character class [:" + std::string(name) + ":] in " +
                   std::string(pattern);
        // The loop's ++i then lands just behind the ":]".
        i = end - 1;
    }
    return {};
}

std::int64_t indexOf(std::string_view entry) {
    if (entry.size() < 2 || entry[0] != '#')
        return 0;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(entry.data() + 1, entry.data() + entry.size(), n);
    // from_chars takes a minus sign and stops at the first non-digit, hence the checks on n and
    // end. "#12" gives 12; "#0", "#-3", "#1x" and a number too large for 64 bits give 0, and
    // choose then treats the entry as a name.
    if (ec != std::errc() || end != entry.data() + entry.size() || n < 1)
        return 0;
    return n;
}

std::string listedName(const qb::EntryRecord& record) {
    return qb::windows1252ToUtf8(qb::nameText(record.name));
}

std::vector<std::int64_t> choose(const Choice& choice, const std::vector<qb::EntryRecord>& records,
                                 std::vector<std::string>& unmatched,
                                 std::vector<std::string>* unmatchedGlobs) {
    const auto count = static_cast<std::int64_t>(records.size());
    // With all set, everything starts out chosen, but entries and globs are still checked so that
    // those without a match get reported.
    std::vector<bool> chosen(records.size(), choice.all);
    std::unordered_map<std::string, bool> byName; // name -> whether an entry has it
    for (const std::string& entry : choice.entries) {
        const std::int64_t index = indexOf(entry);
        if (index > 0) {
            // With 3 records, "#3" sets chosen[2], while "#5" goes to unmatched at once, ahead of
            // unmatched names and as often as it was given.
            if (index <= count)
                chosen[static_cast<std::size_t>(index - 1)] = true;
            else
                unmatched.push_back(entry);
        } else {
            byName.emplace(entry, false);
        }
    }
    std::vector<bool> globHit(choice.globs.size(), false);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // With no names or globs to look for, decoding the names would be wasted work.
        if (byName.empty() && choice.globs.empty())
            break;
        const std::string name = listedName(records[i]);
        const auto named = byName.find(name);
        // Names compare exactly, without case folding, and records that share a name are all
        // chosen.
        if (named != byName.end()) {
            named->second = true;
            chosen[i] = true;
        }
        for (std::size_t g = 0; g < choice.globs.size(); ++g)
            if ((!chosen[i] || !globHit[g]) && globMatch(choice.globs[g], name)) {
                chosen[i] = true;
                globHit[g] = true;
            }
    }
    // A null unmatchedGlobs ends the loop before its first round.
    for (std::size_t g = 0; g < choice.globs.size() && unmatchedGlobs; ++g)
        if (!globHit[g])
            unmatchedGlobs->push_back(choice.globs[g]);
    // Walks the entries rather than byName, whose order is unspecified, so names are reported in
    // the order given.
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
