/*
 * Keeps a first-in, first-out queue of dialog answers and a log of the dialogs that took one. Both
 * live until reset, which empties them together.
 */
#include "toolkit/dialog_script.h"

#include <deque>

namespace DialogScript {
namespace {
struct Answer {
    std::optional<std::string> path;
    std::function<void()> onShown;
};
std::deque<Answer>& answers() {
    static std::deque<Answer> queue;
    return queue;
}
std::vector<Shown>& record() {
    static std::vector<Shown> list;
    return list;
}
} // namespace

void answer(const std::string& path, std::function<void()> onShown) {
    answers().push_back({path, std::move(onShown)});
}
void cancel() {
    answers().push_back({std::nullopt, {}});
}
bool pending() {
    return !answers().empty();
}
const std::vector<Shown>& shown() {
    return record();
}
void reset() {
    answers().clear();
    record().clear();
}

// An empty outer optional means nothing was queued; an empty inner one means the dialog was
// cancelled.
std::optional<std::optional<std::string>> takeNext(const std::string& dialog,
                                                   const std::string& preset) {
    if (answers().empty())
        return std::nullopt;
    record().push_back({dialog, preset});
    // Copied and removed before onShown runs, so the callback may queue or reset answers itself.
    const Answer next = answers().front();
    answers().pop_front();
    if (next.onShown)
        next.onShown();
    return next.path;
}
} // namespace DialogScript
