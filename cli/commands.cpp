/*
 * Runs the list, extract, verify and diff commands and returns their exit codes. Archives are
 * opened for reading; list streams the table in pieces to worker threads, while the others load it
 * whole and work on positions counted from 1, so a record sits at its position minus 1. Trouble
 * that ends a command is thrown as Stop, whereas trouble with one entry is said through message
 * and only raises the code. Extract and diff share saveChosen for writing entries into a folder.
 */
#include "cli/commands.h"

#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/commands.h"
#include "archive/edit.h"
#include "archive/entry_data.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/names.h"
#include "archive/program_host.h"
#include "archive/table.h"
#include "cli/output.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

namespace qbcli {

namespace {

// The companion only reads, except for replace, so an archive the user may not write serves.
void openForReading(qb::CheckedFile& archive, const std::string& path) {
    try {
        archive.bind(path);
        archive.openForReading();
    } catch (const qb::Failure& failure) {
        throw Stop{path, failure.what()};
    }
}

// The whole table; a table cut short is said and its complete records kept.
qb::Table loadTable(qb::CheckedFile& archive, const std::string& path, bool quiet, bool& cut) {
    Progress progress("reading " + path, quiet);
    qb::Table table;
    try {
        table = qb::readTable(
            archive, [&](std::int64_t done, std::int64_t total) { progress.step(done, total); });
    } catch (const qb::Failure& failure) {
        throw Stop{path, failure.what()};
    }
    // Only a positive count can be cut short: with 10 claimed and 7 complete records cut is true,
    // with a count of 0 or below it stays false. Callers that need a usable count call
    // refuseNegativeCount next.
    cut = table.cutShort() && table.header.count > 0;
    return table;
}

void refuseNegativeCount(const qb::ArchiveHeader& header, const std::string& path) {
    if (header.count < 0)
        throw Stop{path, "Negative entry count " + std::to_string(header.count)};
}

std::string quoted(const qb::EntryRecord& record) {
    return "\"" + printableName(listedName(record)) + "\"";
}

void sayOutside(const std::string& path, std::int64_t index, const qb::EntryRecord& record,
                const std::string& what) {
    message(path, "entry #" + std::to_string(index) + " " + quoted(record) + " " + what +
                      ": its data lies outside the archive (offset " +
                      std::to_string(record.offset) + ", size " + std::to_string(record.size) +
                      ")");
}

void requireFolder(const std::string& folder) {
    std::error_code error;
    // u8path: a plain string would be read in the ANSI code page on Windows.
    const auto status = std::filesystem::status(std::filesystem::u8path(folder), error);
    if (!std::filesystem::exists(status))
        throw Stop{folder, "Output folder not found"};
    if (!std::filesystem::is_directory(status))
        throw Stop{folder, "Not a folder"};
}

// File names for the chosen entries: the bare name the window would suggest, entry-N for an
// empty one, and " (2)", " (3)"... for a name already given to an earlier one (in any letter
// case, where the folder's file system folds case).
std::vector<std::string> fileNames(const std::vector<qb::EntryRecord>& records,
                                   const std::vector<std::int64_t>& chosen,
                                   const std::string& folder) {
    // Where the folder takes "a.txt" and "A.TXT" for one name, they are told apart by number.
    qb::FileNamer namer(qb::foldsCase(folder));
    std::vector<std::string> names;
    names.reserve(chosen.size());
    for (const std::int64_t index : chosen) {
        std::string base = qb::suggestedFileName(listedName(records[std::size_t(index - 1)]));
        if (base.empty())
            base = "entry-" + std::to_string(index);
        names.push_back(namer.take(base));
    }
    return names;
}

// Writes each chosen entry into folder. 0 when every one was written, 1 when some were skipped.
// An existing file is replaced only with overwrite, and never through a symbolic link or when it
// has other hard links, whose bytes could lie outside the folder the user named; nor when it is
// one of the archives open (by any name), which must stay as they are.
int saveChosen(qb::CheckedFile& archive, const std::string& path, const qb::Table& table,
               const std::vector<std::int64_t>& chosen, const std::string& folder, bool overwrite,
               bool quiet, const std::vector<const qb::CheckedFile*>& kept = {}) {
    // All names are settled before anything is written, so the number given to a repeated name
    // does not depend on which entries are skipped later. names[i] belongs to chosen[i].
    const std::vector<std::string> names = fileNames(table.records, chosen, folder);
    // "out" gives "out/", "out/" stays as it is, and an empty folder gives bare file names.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const auto policy = overwrite ? qb::Overwrite::NoLinks : qb::Overwrite::Refused;
    Progress progress("extracting", quiet);
    int code = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        progress.step(std::int64_t(i), std::int64_t(chosen.size()));
        const qb::EntryRecord& record = table.records[std::size_t(chosen[i] - 1)];
        // An entry whose data does not fit inside the file is left out and the loop goes on. The
        // progress line is cleared before each message so that the text does not land on it.
        const auto span = qb::spanInside(record, table.fileLength);
        if (!span) {
            progress.clear();
            sayOutside(path, chosen[i], record, "skipped");
            code = 1;
            continue;
        }
        const std::string target = prefix + names[i];
        // Asked only with overwrite, since without it an existing target is refused anyway. The
        // test compares the open file with the target, so another name for the same archive is
        // caught too.
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const qb::CheckedFile* file) {
            return overwrite && qb::fileHost().isSameFile(file->handle(), target);
        });
        if (same != kept.end()) {
            progress.clear();
            message(target, sameAsArchive((*same)->path()));
            code = 1;
            continue;
        }
        // A failed write costs only this entry: the message is printed, code becomes 1 and the
        // next one is tried. IoError is caught first because it is also a Failure and would
        // otherwise miss its check for FileExists.
        try {
            qb::saveEntry(archive, *span, target, {}, policy);
        } catch (const qb::IoError& failure) {
            progress.clear();
            if (failure.code() == qb::io::FileExists)
                message(target, "File exists; not replaced without --overwrite");
            else
                message(target, failure.what());
            code = 1;
        } catch (const qb::Failure& failure) {
            progress.clear();
            message(target, failure.what());
            code = 1;
        }
    }
    return code;
}

int extractToStdout(qb::CheckedFile& archive, const std::string& path, const qb::Table& table,
                    std::int64_t index) {
    const qb::EntryRecord& record = table.records[std::size_t(index - 1)];
    const auto span = qb::spanInside(record, table.fileLength);
    // Checked before anything goes to standard output, so a skipped entry leaves it empty.
    if (!span) {
        sayOutside(path, index, record, "skipped");
        return 1;
    }
    Out out(path);
    std::vector<char> piece(std::size_t(1) << 20);
    archive.seek(span->offset);
    // The reads follow on from the one seek. An entry of 2621440 bytes goes out as 1048576,
    // 1048576 and 524288; one of size 0 skips the loop and writes nothing.
    for (std::int64_t left = span->size; left > 0;) {
        const auto take =
            static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(piece.size())));
        archive.read(piece.data(), take);
        out.bytes(piece.data(), take);
        left -= std::int64_t(take);
    }
    out.flush();
    return 0;
}

// Digits of a count: 1234 is divided down to 123, 12 and 1, so the width is 4. Anything below 10
// gives 1.
int countWidth(std::int64_t n) {
    int width = 1;
    for (; n >= 10; n /= 10)
        ++width;
    return width;
}

} // namespace

namespace {

// Width of the Size and Offset columns, used for the rows in listPiece and for the headings in
// listCommand, which must agree.
constexpr int kNumberWidth = 11;

// One piece of the listing, and which patterns matched in it.
struct ListPiece {
    std::string text;
    std::vector<char> hits; // by pattern
};

// One piece of the listing, records numbered from first on. Every JSON object is preceded by
// ",\n"; the caller drops the comma before the very first.
ListPiece listPiece(const ListOptions& options, const std::vector<qb::EntryRecord>& records,
                    std::int64_t first, int indexWidth) {
    // Runs on a thread of its own and writes only to its own piece, so the pieces need no lock
    // between them.
    ListPiece piece;
    piece.hits.assign(options.globs.size(), 0);
    // CSV is for programs, so names stay exact; one shown on a terminal could retitle it or
    // worse, so there its control characters are shown as '?'.
    const auto csvStyle = qb::isTerminal(1) ? Out::NameStyle::CsvShown : Out::NameStyle::Csv;
    std::string& text = piece.text;
    {
        Out out(&text);
        std::int64_t index = first;
        for (const qb::EntryRecord& record : records) {
            // Counted for every record, matching or not, so a filtered listing still shows the #N
            // that extract accepts.
            const std::int64_t i = index++;
            if (!options.globs.empty()) {
                const std::string name = listedName(record);
                bool any = false;
                // One matching pattern is enough to list the record. The rest are still tried
                // until each has a hit in this piece, so that a pattern overlapped by an earlier
                // one is not reported as matching nothing: with a* and *.txt, the name a.txt must
                // mark both.
                for (std::size_t g = 0; g < options.globs.size(); ++g)
                    if ((!any || !piece.hits[g]) && globMatch(options.globs[g], name)) {
                        any = true;
                        piece.hits[g] = 1;
                    }
                if (!any)
                    continue;
            }
            switch (options.format) {
            case Format::Text:
                out.right(i, indexWidth) << " ";
                out.name(record.name, Out::NameStyle::Text, int(qb::kNameSize)) << " ";
                out.right(record.size, kNumberWidth) << " ";
                out.right(record.offset, kNumberWidth) << "\n";
                break;
            case Format::Csv:
                out << i << ",";
                out.name(record.name, csvStyle) << "," << std::int64_t{record.size} << ","
                                                << std::int64_t{record.offset} << "\n";
                break;
            case Format::Json:
                out << ",\n{\"index\":" << i << ",\"name\":";
                out.name(record.name, Out::NameStyle::Json)
                    << ",\"size\":" << std::int64_t{record.size}
                    << ",\"offset\":" << std::int64_t{record.offset} << "}";
                break;
            }
        }
    }
    return piece;
}

// A pattern that cannot be used ends the command before anything is read.
void requireUsable(const std::vector<std::string>& globs) {
    for (const std::string& glob : globs) {
        const std::string problem = globProblem(glob);
        if (!problem.empty())
            throw Stop{"--match", problem};
    }
}

} // namespace

int listCommand(const ListOptions& options) {
    requireUsable(options.globs);
    const std::string& path = options.archive;
    qb::CheckedFile archive;
    openForReading(archive, path);
    std::optional<qb::TableReader> reader;
    try {
        reader.emplace(archive);
    } catch (const qb::Failure& failure) {
        throw Stop{path, failure.what()};
    }
    refuseNegativeCount(reader->header(), path);

    Out out(path);
    Progress progress("listing", options.quiet);
    const std::int64_t total = reader->recordsInFile();
    const int indexWidth = std::max(countWidth(total), 1);
    // Each heading fills its column: for Size, 11 - 4 = 7 blanks and the 4 letters line up with
    // numbers right-aligned to 11. The # takes the last place of the index column.
    if (options.format == Format::Text) {
        out.left("", indexWidth - 1) << "# ";
        out.left("Name", int(qb::kNameSize)) << " ";
        out.left("", kNumberWidth - 4) << "Size ";
        out.left("", kNumberWidth - 6) << "Offset\n";
    } else if (options.format == Format::Csv) {
        out << "index,name,size,offset\n";
    } else {
        out << "[";
    }

    // The table is read here in pieces and each piece is written out as text on a thread of its
    // own, a bounded number in flight, then written in order: memory stays flat at any count.
    constexpr std::size_t kPiece = 1 << 14;
    // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 2, and
    // holds a 16-thread machine to 8, which is at most 8 * 16384 = 131072 records in flight.
    const std::size_t inFlight = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::deque<std::future<ListPiece>> pieces;
    bool first = true;
    std::vector<char> matched(options.globs.size(), 0);
    // get waits for the oldest piece, so the text comes out in table order whichever thread ends
    // first. Hits are gathered here, on the calling thread.
    const auto writeOldest = [&] {
        ListPiece piece = pieces.front().get();
        pieces.pop_front();
        for (std::size_t g = 0; g < matched.size(); ++g)
            matched[g] |= piece.hits[g];
        std::string& text = piece.text;
        // A piece without a match is empty and does not count as the first. If records 1 to 16384
        // match nothing and 16385 does, the JSON comma before 16385 is the one erased, and later
        // pieces keep theirs.
        if (first && !text.empty()) {
            first = false;
            if (options.format == Format::Json)
                text.erase(0, 1);
        }
        out << text;
    };
    std::optional<std::string> failed;
    std::int64_t index = 0;
    while (true) {
        std::vector<qb::EntryRecord> records;
        records.reserve(kPiece);
        qb::EntryRecord record;
        try {
            while (records.size() < kPiece && reader->next(record))
                records.push_back(record);
        } catch (const qb::Failure& failure) {
            // Every complete record is listed; the rest of the table is missing.
            failed = failure.what();
        }
        if (records.empty())
            break;
        // Numbers run on across pieces: the first covers 1 to 16384, the second starts at 16385.
        const std::int64_t start = index + 1;
        index += std::int64_t(records.size());
        // records is moved into the task, which needs it after this turn of the loop. options is
        // passed by reference, which holds because a future from std::async waits for its task
        // when destroyed, even if this function is left by an exception.
        pieces.push_back(std::async(std::launch::async, listPiece, std::cref(options),
                                    std::move(records), start, indexWidth));
        if (pieces.size() >= inFlight)
            writeOldest();
        progress.step(index, total);
        if (failed)
            break;
    }
    while (!pieces.empty())
        writeOldest();
    progress.clear();
    // With nothing listed the output is [] on one line; otherwise the bracket closes on a line of
    // its own.
    if (options.format == Format::Json)
        out << (first ? "]\n" : "\n]\n");
    out.flush();
    int code = 0;
    // A pattern without a hit makes the code 1 even if others matched. After a failed read the
    // hits cover only the records that could be read.
    for (std::size_t g = 0; g < matched.size(); ++g)
        if (!matched[g]) {
            message(path, "No entry matches " + options.globs[g]);
            code = 1;
        }
    if (failed) {
        message(path, *failed);
        return 1;
    }
    return code;
}

int extractCommand(const ExtractOptions& options) {
    if (!options.choice.any())
        throw Stop{"extract", "Choose entries by name or #N, with --match or with --all"};
    requireUsable(options.choice.globs);
    const std::string& path = options.archive;
    qb::CheckedFile archive;
    openForReading(archive, path);
    bool cut = false;
    const qb::Table table = loadTable(archive, path, options.quiet, cut);
    refuseNegativeCount(table.header, path);
    int code = 0;
    if (cut) {
        message(path, "Read beyond end of file; the table holds " +
                          std::to_string(table.records.size()) + " complete records");
        code = 1;
    }

    std::vector<std::string> unmatched, unmatchedGlobs;
    // Fills both lists of misses as it chooses. Missing names and patterns are reported, yet the
    // entries that were found can still be extracted, and the command then ends with 1.
    const std::vector<std::int64_t> chosen =
        choose(options.choice, table.records, unmatched, &unmatchedGlobs);
    for (const std::string& entry : unmatched) {
        message(path, "No entry \"" + entry + "\"");
        code = 1;
    }
    for (const std::string& glob : unmatchedGlobs) {
        message(path, "No entry matches " + glob);
        code = 1;
    }
    if (options.toStdout) {
        // The count is taken after choosing: a name shared by two entries is refused, while one
        // found name beside a missing one still writes its entry and returns 1.
        if (chosen.size() != 1)
            throw Stop{"extract", "--stdout takes exactly one entry; " +
                                      std::to_string(chosen.size()) + " are chosen"};
        try {
            return std::max(code, extractToStdout(archive, path, table, chosen.front()));
        } catch (const qb::Failure& failure) {
            throw Stop{path, failure.what(), 1};
        }
    }
    requireFolder(options.folder);
    return std::max(code, saveChosen(archive, path, table, chosen, options.folder,
                                     options.overwrite, options.quiet));
}

int verifyCommand(const VerifyOptions& options) {
    const std::string& path = options.archive;
    qb::CheckedFile archive;
    openForReading(archive, path);
    bool cut = false;
    const qb::Table table = loadTable(archive, path, options.quiet, cut);
    // A negative count is not refused in this command; the table goes to checkTable as it was
    // read.
    const std::vector<qb::Finding> findings = qb::checkTable(table);

    Out out(path);
    if (options.format == Format::Json)
        out << "[";
    bool first = true;
    for (const qb::Finding& finding : findings) {
        // Only a positive index points at a record; otherwise the finding is about the archive
        // itself and the JSON leaves out the name.
        const qb::EntryRecord* record =
            finding.index > 0 ? &table.records[std::size_t(finding.index - 1)] : nullptr;
        if (options.format == Format::Text) {
            if (record)
                out << "#" << finding.index << " " << quoted(*record) << ": ";
            else
                out << "archive: ";
            out << finding.text << "\n";
        } else {
            out << (first ? "\n" : ",\n") << "{\"index\":" << finding.index;
            if (record)
                out << ",\"name\":" << jsonString(listedName(*record));
            out << ",\"check\":\"" << qb::findingKey(finding.kind) << "\"";
            if (finding.other)
                out << ",\"other\":" << finding.other;
            out << ",\"text\":" << jsonString(finding.text) << "}";
        }
        first = false;
    }
    if (options.format == Format::Json) {
        out << (first ? "]\n" : "\n]\n");
    } else {
        out << std::int64_t(findings.size()) << (findings.size() == 1 ? " finding" : " findings")
            << " in " << std::int64_t(table.records.size())
            << (table.records.size() == 1 ? " entry\n" : " entries\n");
    }
    out.flush();
    // The table may read clean while an entry's bytes are torn by a change cut off.
    bool cutOff = false;
    try {
        cutOff = qb::changeCutOff(path);
    } catch (const qb::Failure&) {
        // An undo file that cannot be read is restore's to judge.
    }
    if (cutOff)
        message(path, "A change to " + path + " was cut off; run restore first.");
    return findings.empty() && !cutOff ? 0 : 1;
}

namespace {

// One difference to print. older and newer are positions from 1 in their tables, 0 where the entry
// has no counterpart. At least one must be set, since printChange takes the name from the record
// it finds.
struct Change {
    const char* kind;
    std::int64_t older;
    std::int64_t newer;
};

void printChange(Out& out, Format format, const Change& change, const qb::Table& older,
                 const qb::Table& newer, bool first) {
    const qb::EntryRecord* was =
        change.older ? &older.records[std::size_t(change.older - 1)] : nullptr;
    const qb::EntryRecord* now =
        change.newer ? &newer.records[std::size_t(change.newer - 1)] : nullptr;
    const qb::EntryRecord& named = now ? *now : *was;
    if (format == Format::Text) {
        // The longest kinds, removed and changed, have 7 letters, so a width of 8 keeps the
        // columns aligned.
        out.left(change.kind, 8) << " ";
        if (was && now) {
            out << "#" << change.older << " -> #" << change.newer << " " << quoted(named) << " ";
            // A pair of equal size gets here only when diffCommand found its bytes different,
            // hence "other content".
            if (was->size != now->size)
                out << std::int64_t{was->size} << " -> " << qb::byteCount(now->size) << "\n";
            else
                out << qb::byteCount(now->size) << ", other content\n";
        } else {
            out << "#" << (now ? change.newer : change.older) << " " << quoted(named) << " "
                << qb::byteCount(named.size) << "\n";
        }
        return;
    }
    out << (first ? "\n" : ",\n") << "{\"change\":\"" << change.kind
        << "\",\"name\":" << jsonString(listedName(named));
    // Only the sides that exist are written: an added entry has no "old", a removed one no "new".
    if (was)
        out << ",\"old\":{\"index\":" << change.older << ",\"size\":" << std::int64_t{was->size}
            << ",\"offset\":" << std::int64_t{was->offset} << "}";
    if (now)
        out << ",\"new\":{\"index\":" << change.newer << ",\"size\":" << std::int64_t{now->size}
            << ",\"offset\":" << std::int64_t{now->offset} << "}";
    out << "}";
}

} // namespace

int diffCommand(const DiffOptions& options) {
    // Checked first, so a wrong folder is reported before two tables are read and compared.
    if (!options.extractChanged.empty())
        requireFolder(options.extractChanged);
    qb::CheckedFile olderFile, newerFile;
    openForReading(olderFile, options.older);
    openForReading(newerFile, options.newer);
    // The two tables are read side by side; one progress line is enough.
    bool olderCut = false, newerCut = false;
    // The task uses newerFile and newerCut by reference. Both are declared before the future, so
    // if loading the older table throws, the future is destroyed first and waits for the task
    // while they still exist.
    auto newerLoad = std::async(
        std::launch::async, [&] { return loadTable(newerFile, options.newer, true, newerCut); });
    const qb::Table older = loadTable(olderFile, options.older, options.quiet, olderCut);
    // newerCut may be read only after get, which also rethrows a Stop from the task. If both loads
    // fail, the older archive's failure is the one reported.
    const qb::Table newer = newerLoad.get();
    refuseNegativeCount(older.header, options.older);
    refuseNegativeCount(newer.header, options.newer);
    int code = 0;
    // A code of 2 marks an incomplete comparison and 1 a difference; the later std::max calls keep
    // the higher of the two.
    for (const auto& [cut, path, table] : {std::tuple{olderCut, &options.older, &older},
                                           std::tuple{newerCut, &options.newer, &newer}}) {
        if (cut) {
            message(*path, "Read beyond end of file; comparing its " +
                               std::to_string(table->records.size()) + " complete records");
            code = 2;
        }
    }

    const std::vector<qb::EntryMatch> matches = qb::matchEntries(older.records, newer.records);
    // Pairs of the same size are compared by the hash of their bytes; a pair whose data does not
    // lie inside its archive is not compared at all.
    std::vector<qb::Content> contents;
    // contents[i] describes matches[i]; the loops below index both together.
    try {
        contents = qb::compareContents(olderFile, older, newerFile, newer, matches);
    } catch (const qb::ComparisonFailure& failure) {
        throw Stop{failure.newer ? options.newer : options.older, failure.what()};
    }
    // Pairs left uncompared are explained before the results. Both positions are used without a
    // test for 0, so Unreadable must come only with a full pair. Each side is tested again because
    // contents does not say which lies outside, and both may.
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (contents[i] != qb::Content::Unreadable)
            continue;
        const qb::EntryMatch& m = matches[i];
        const qb::EntryRecord& was = older.records[std::size_t(m.older - 1)];
        const qb::EntryRecord& now = newer.records[std::size_t(m.newer - 1)];
        if (!qb::spanInside(was, older.fileLength))
            sayOutside(options.older, m.older, was, "not compared");
        if (!qb::spanInside(now, newer.fileLength))
            sayOutside(options.newer, m.newer, now, "not compared");
        code = 2;
    }

    Out out(options.older);
    if (options.format == Format::Json)
        out << "[";
    std::vector<std::int64_t> toExtract;
    std::size_t changes = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const qb::EntryMatch& m = matches[i];
        // Position 0 on one side means the entry exists only in the other archive.
        const char* kind = !m.older ? "added" : !m.newer ? "removed" : "changed";
        if (contents[i] == qb::Content::Same || contents[i] == qb::Content::Unreadable)
            continue;
        printChange(out, options.format, {kind, m.older, m.newer}, older, newer, changes == 0);
        ++changes;
        if (m.newer)
            toExtract.push_back(m.newer);
    }
    if (options.format == Format::Json)
        out << (changes == 0 ? "]\n" : "\n]\n");
    out.flush();
    code = std::max(code, changes ? 1 : 0);

    if (!options.extractChanged.empty()) {
        // Sorted into table order, so that fileNames numbers repeated names by their position in
        // the newer archive, whatever order the matches came in.
        std::sort(toExtract.begin(), toExtract.end());
        // Both archives are passed as kept, so with overwrite neither is replaced by an extracted
        // entry.
        code = std::max(code, saveChosen(newerFile, options.newer, newer, toExtract,
                                         options.extractChanged, options.overwrite, options.quiet,
                                         {&olderFile, &newerFile}));
    }
    return code;
}

std::string sameAsArchive(const std::string& archive) {
    return "The same file as " + archive + ", an archive being compared; not replaced";
}

} // namespace qbcli
