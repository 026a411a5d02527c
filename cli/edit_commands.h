#pragma once
// The companion's editing commands: replace --grow, add, remove, rename, compact, pack, unpack,
// restore and apply, and diff's --patch.

#include <functional>

namespace CLI {
class App;
}

namespace qbcli {

// Adds the editing commands to app; the one the command line names is left in chosen.
void addEditCommands(CLI::App& app, std::function<int()>& chosen);

} // namespace qbcli
