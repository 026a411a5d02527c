#include "cli/commands/saving.h"

#include "archive/checks.h"
#include "archive/commands.h"
#include "archive/file_host.h"
#include "archive/names.h"
#include "archive/program_host.h"
#include "cli/command.h"
#include "cli/output.h"

#include <algorithm>
#include <utility>

namespace qbcli {

namespace {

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

} // namespace

int saveChosen(qb::CheckedFile& archive, const std::string& path, const qb::Table& table,
               const std::vector<std::int64_t>& chosen, const std::string& folder, bool overwrite,
               bool quiet, bool verbose, const std::vector<const qb::CheckedFile*>& kept) {
    const std::vector<std::string> names = fileNames(table.records, chosen, folder);
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const auto policy = overwrite ? qb::Overwrite::NoLinks : qb::Overwrite::Refused;
    // The entries that lie inside the archive, in the order they are written: the saves into
    // the folder read ahead along them.
    std::vector<qb::EntrySpan> planned;
    std::vector<std::size_t> plannedName; // each planned entry's in names
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (const auto span =
                qb::spanInside(table.records[std::size_t(chosen[i] - 1)], table.fileLength)) {
            planned.push_back(*span);
            plannedName.push_back(i);
        }
    qb::FolderSaves saves(archive, folder, std::move(planned));
    // New files only: the next ones are made while each takes its name. Every one inside is
    // saved under the name planned for it, as a file replaced is never made ahead.
    if (!overwrite)
        saves.writeAhead([&](std::size_t i) { return prefix + names[plannedName[i]]; });
    std::size_t next = 0; // the planned entry of the next one inside
    Progress progress("extracting", quiet);
    int code = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        progress.step(std::int64_t(i), std::int64_t(chosen.size()));
        const qb::EntryRecord& record = table.records[std::size_t(chosen[i] - 1)];
        const auto span = qb::spanInside(record, table.fileLength);
        if (!span) {
            progress.clear();
            sayOutside(path, chosen[i], record, "skipped");
            code = 1;
            continue;
        }
        const std::size_t inside = next++;
        const std::string target = prefix + names[i];
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const qb::CheckedFile* file) {
            return overwrite && qb::fileHost().isSameFile(file->handle(), target);
        });
        if (same != kept.end()) {
            progress.clear();
            message(target, sameAsArchive((*same)->path()));
            code = 1;
            continue;
        }
        try {
            saves.save(inside, target, policy);
        } catch (const qb::Failure& failure) {
            // The entries after it are still written.
            progress.clear();
            message(target, failureText(failure));
            code = 1;
            continue;
        }
        if (verbose) {
            progress.clear();
            Out out(path);
            out << printableName(target) << "\n";
            out.flush();
        }
    }
    return code;
}

} // namespace qbcli
