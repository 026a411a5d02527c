#pragma once
// The dialogs' script, the same for every backend: while answers are queued, each file dialog
// takes the next one instead of showing itself, and records what it would have shown.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DialogScript {
struct Shown {
    std::string dialog;   // the dialog's name
    std::string fileName; // the file name it was preset with
};
// onShown runs when the dialog would be on screen, before it gives its answer.
void answer(const std::string& path, std::function<void()> onShown = {});
void cancel();
bool pending();
const std::vector<Shown>& shown();
void reset();
// Used by the dialogs.
std::optional<std::optional<std::string>> takeNext(const std::string& dialog,
                                                   const std::string& preset);
} // namespace DialogScript
