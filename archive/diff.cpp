/*
 * Turns the verdict on each matched pair of entries into a list of changes and a list of pairs
 * left uncompared, dropping equal pairs and keeping match order in both.
 */
#include "archive/diff.h"

namespace qb {

ArchiveDiff diffArchives(CheckedFile& olderFile, const Table& older, CheckedFile& newerFile,
                         const Table& newer) {
    const std::vector<EntryMatch> matches = matchEntries(older.records, newer.records);
    std::vector<DifferentHashes> different;
    const std::vector<Content> contents =
        compareContents(olderFile, older, newerFile, newer, matches, &different);
    ArchiveDiff diff;
    // Moves on only at a Different pair, since different has no element for other matches: with
    // contents Same, Different, OtherSize, Different, matches 1 and 3 take different[0] and
    // different[1].
    std::size_t next = 0; // in different
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const EntryMatch& m = matches[i];
        switch (contents[i]) {
        case Content::Same:
            continue;
        case Content::Unreadable:
            diff.notCompared.push_back(m);
            continue;
        case Content::Unpaired:
            // Index 0 marks the side without the entry, so older 0 with newer 5 is Added.
            diff.changes.push_back(
                {!m.older ? EntryChange::Kind::Added : EntryChange::Kind::Removed, m.older, m.newer,
                 std::nullopt, std::nullopt});
            continue;
        case Content::OtherSize:
            diff.changes.push_back(
                {EntryChange::Kind::Changed, m.older, m.newer, std::nullopt, std::nullopt});
            continue;
        case Content::Different: {
            const DifferentHashes& hashes = different[next++];
            diff.changes.push_back(
                {EntryChange::Kind::Changed, m.older, m.newer, hashes.older, hashes.newer});
            continue;
        }
        }
    }
    return diff;
}

} // namespace qb
