#pragma once
// Writing chosen entries into a folder, for extract, unpack and diff --extract-changed.

#include "archive/checked_file.h"
#include "archive/table.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qbcli {

// Writes each chosen entry (by index from 1) into folder, under the bare name the window would
// suggest. 0 when every one was written, 1 when some were skipped. An existing file is replaced
// only with overwrite, and never through a symbolic link or when it has other hard links, whose
// bytes could lie outside the folder the user named; nor when it is one of the archives kept
// open (by any name), which must stay as they are. verbose names each file written.
int saveChosen(qb::CheckedFile& archive, const std::string& path, const qb::Table& table,
               const std::vector<std::int64_t>& chosen, const std::string& folder, bool overwrite,
               bool quiet, bool verbose = false,
               const std::vector<const qb::CheckedFile*>& kept = {});

} // namespace qbcli
