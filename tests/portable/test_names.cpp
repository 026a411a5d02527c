// The file name suggested for an entry: always a bare name that means a file in the folder it is
// saved in, on Linux and on Windows alike.

#include "check.h"

#include "archive/names.h"

#include <string>
#include <vector>

// Checks two tables of expected names. The first gives one entry name at a time to
// qb::suggestedFileName, where no row depends on another. The second passes lists of entries
// through a qb::FileNamer, which remembers what it has handed out, so the order within a list
// decides which entry gets a number.
int main() {
    const struct {
        const char* name;
        const char* entry;
        // Both rules for a device and for a trailing dot can apply to one name: "CON." becomes
        // "_CON_". The device has to be recognised before the dot is replaced, since "CON_" alone
        // would get no prefix, just as "con?.txt" becomes "con_.txt" without one.
        const char* suggested;
    } rows[] = {
        {"plain twelve", "cathedral.db", "cathedral.db"},
        {"climbing out", "../../x", ".._.._x"},
        {"folder", "a/b", "a_b"},
        {"backslash", "a\\b", "a_b"},
        {"drive", "C:boot", "C_boot"},
        {"forbidden", "con?.txt", "con_.txt"},
        {"all forbidden", "<>:\"|?*", "_______"},
        {"dots alone", "..", "_"},
        {"one dot", ".", "_"},
        {"dots inside", "a..b", "a..b"},
        {"control", "a\tb\x7f", "a_b_"},
        {"C1 control", u8"a\u0081b", "a_b"},
        {"no-break space stays", u8"a\u00a0b", u8"a\u00a0b"},
        {"accents stay", u8"caf\u00e9\u20ac", u8"caf\u00e9\u20ac"},
        {"empty", "", ""},
        {"home folder", "~", "_"},
        {"tilde inside stays", "a~b", "a~b"},
        // What Windows reserves, guarded on every system.
        {"device", "CON", "_CON"},
        {"device, any case", "nUl", "_nUl"},
        {"device with an extension", "aux.txt", "_aux.txt"},
        {"device with two extensions", "PRN.tar.gz", "_PRN.tar.gz"},
        {"device, spaces before the extension", "NUL  .db", "_NUL  .db"},
        {"serial port", "com1", "_com1"},
        {"serial port 9", "COM9.dat", "_COM9.dat"},
        {"serial port 0", "COM0", "_COM0"},
        {"serial port, superscript", u8"COM\u00b9", u8"_COM\u00b9"},
        {"printer port", "LPT3.bin", "_LPT3.bin"},
        {"printer port, superscript", u8"lpt\u00b3.x", u8"_lpt\u00b3.x"},
        {"device with a trailing dot", "CON.", "_CON_"},
        {"not a device: longer", "CONSOLE", "CONSOLE"},
        {"not a device: two digits", "COM10", "COM10"},
        {"not a device: no number", "LPT", "LPT"},
        {"not a device: other superscript", u8"COM\u2074", u8"COM\u2074"},
        {"not a device: in the middle", "a.CON", "a.CON"},
        {"not a device: after a space", " CON", " CON"},
        {"trailing dot", "report.", "report_"},
        {"trailing dots and spaces", "name. .", "name___"},
        {"trailing space", "entry ", "entry_"},
        {"spaces alone", "  ", "__"},
        {"space inside stays", "a b", "a b"},
    };
    for (const auto& row : rows) {
        check::Case in(row.name);
        CHECK_EQ(qb::suggestedFileName(row.entry), std::string(row.suggested));
    }

    // The names handed out for entries in turn, where the folder folds letter case or not.
    const struct {
        const char* name;
        // With folding, × (D7) and ÷ (F7) must stay apart although they differ by 0x20, as É and é
        // do; "1" and "!" differ by 0x10, as š and Š do in Windows-1252. A fold that only shifts
        // codes would number them wrongly.
        bool foldCase;
        std::vector<std::string> entries;
        // No entry here contains the separator, so a missing, extra or reordered name changes the
        // joined text.
        const char* files; // each followed by '|'
    } namings[] = {
        {"case kept apart", false, {"a.txt", "A.TXT"}, "a.txt|A.TXT|"},
        {"case folded", true, {"a.txt", "A.TXT", "a.Txt"}, "a.txt|A (2).TXT|a (3).Txt|"},
        {"Windows-1252 letters folded",
         true,
         {u8"\u00e9t\u00e9", u8"\u00c9T\u00c9", u8"\u0153\u0161\u017e\u00ff",
          u8"\u0152\u0160\u017d\u0178"},
         u8"\u00e9t\u00e9|\u00c9T\u00c9 (2)|\u0153\u0161\u017e\u00ff|"
         u8"\u0152\u0160\u017d\u0178 (2)|"},
        {"not letters stay apart",
         true,
         {u8"\u00d7", u8"\u00f7", "1", "!"},
         u8"\u00d7|\u00f7|1|!|"},
        {"a numbered name taken in another case", true, {"a", "a", "A (2)"}, "a|a (2)|A (2) (2)|"},
    };
    for (const auto& row : namings) {
        check::Case in(row.name);
        // A new namer for each row, or names taken in one row would put numbers on those of the
        // next.
        qb::FileNamer namer(row.foldCase);
        std::string files;
        // Numbered names count as taken too: "a", "a", "A (2)" give "a", then "a (2)", and the
        // third, equal to that one when folded, becomes "A (2) (2)".
        for (const std::string& entry : row.entries)
            files += namer.take(entry) + "|";
        CHECK_EQ(files, std::string(row.files));
    }
    return check::result();
}
