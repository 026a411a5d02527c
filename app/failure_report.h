#pragma once
// The failure report: one modal message box for a failure that left a command.

#include <exception>
#include <functional>
#include <string>

namespace FailureReport {

// The text as shown: a full stop is added when the last character sorts after one.
std::string text(const std::string& failure);

// Shows the report for a failure, owned by the main window; the caption is the application's
// title.
void show(const std::exception& failure);

// Test seam: while a recorder is set, the report goes to it instead of a message box.
using Recorder = std::function<void(const std::string& caption, const std::string& text)>;
void setRecorder(Recorder recorder);

} // namespace FailureReport
