#pragma once
// The failure report: one modal message box for a failure that left a command.

#include <QString>

#include <exception>
#include <functional>

namespace FailureReport {

// The text as shown: a full stop is added when the last character sorts after one.
QString text(const QString& failure);

// Shows the report for a failure, owned by the main window; the caption is the application's
// title.
void show(const std::exception& failure);

// The least width of a report, so that its title bar has room for the caption.
int minimumWidth(const QString& caption);

// Test seam: while a recorder is set, the report goes to it instead of a message box.
using Recorder = std::function<void(const QString& caption, const QString& text)>;
void setRecorder(Recorder recorder);

} // namespace FailureReport
