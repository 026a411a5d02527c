#pragma once
// Patches: the change between two archives recorded as steps, written and read as JSON, and
// replayed on another copy of the first.

#include "archive/cdf_format.h"
#include "archive/diff.h"
#include "archive/edit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// A recorded change between two archives, replayable on another copy of the first. Entries are
// matched by name and, for repeated names, by their order among the same name.
struct PatchStep {
    enum class Kind { Change, Add, Remove } kind = Kind::Change;
    std::string name;            // UTF-8, as list shows it
    std::int32_t occurrence = 1; // among entries of the same name, from 1
    std::int64_t expectedSize = 0;
    std::uint64_t expectedHash = 0; // Change, Remove: the entry it expects to find
    // Add: how many entries of its name the archive it was recorded on had; -1 when not
    // recorded (patches of the first version), and then not checked.
    std::int32_t expectedCount = -1;
    // Add: the name field byte for byte, when name alone cannot give it back (an empty name,
    // bytes after a zero byte, a byte Windows-1252 leaves undefined).
    std::optional<NameField> nameBytes;
    std::string file; // Change, Add: the new bytes, in the patch's folder
    std::int64_t fileSize = 0;
    std::uint64_t fileHash = 0;
};

// The steps that replay diff, the change from the old archive to the new one as diffArchives
// found it; the new bytes of changed and added entries are saved into filesFolder (never over
// an existing file). Tables cut short or with a negative count, and entries outside their
// archive, are refused.
std::vector<PatchStep> recordPatch(CheckedFile& oldFile, const Table& oldTable,
                                   CheckedFile& newFile, const Table& newTable,
                                   const ArchiveDiff& diff, const std::string& filesFolder);
std::string patchJson(const std::vector<PatchStep>& steps);
// Reads a patch of this version or an earlier one. Text that is not JSON (with where it fails),
// a key given twice in one object, and parts of the wrong kind are refused.
std::vector<PatchStep> parsePatchJson(const std::string& text);
// Checks every step against the archive (expected entries by hash, the count of entries an add
// expects, new files by hash) and refuses, naming each failing step, before anything is
// written; a step the archive already shows done is refused as "already applied". A patch with
// more than one step on one entry is refused whole. Then applies all steps in one rebuild.
EditReport applyPatch(const std::string& archive, const std::vector<PatchStep>& steps,
                      const std::string& filesFolder, const EditOptions& options);

} // namespace qb
