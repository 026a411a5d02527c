#pragma once
// Where a patch's files lie: PATCH.files beside PATCH (PATCH's ".json" dropped).

#include <string>

namespace qbcli {

inline std::string filesFolderOf(const std::string& patch) {
    const std::string stem = patch.size() > 5 && patch.compare(patch.size() - 5, 5, ".json") == 0
                                 ? patch.substr(0, patch.size() - 5)
                                 : patch;
    return stem + ".files";
}

} // namespace qbcli
