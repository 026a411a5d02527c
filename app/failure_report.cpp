#include "app/failure_report.h"

#include "toolkit/application.h"

#include <new>

namespace FailureReport {

namespace {
Recorder& recorder() {
    static Recorder current;
    return current;
}
} // namespace

std::string text(const std::string& failure) {
    // By UTF-8 bytes: every character that sorts after a full stop ends in a byte that does, and
    // every byte of a character beyond ASCII does.
    if (!failure.empty() && static_cast<unsigned char>(failure.back()) > '.')
        return failure + '.';
    return failure;
}

void show(const std::exception& failure) {
    const std::string message =
        dynamic_cast<const std::bad_alloc*>(&failure) ? "Out of memory" : failure.what();
    const std::string caption = Application().title();
    if (recorder()) {
        recorder()(caption, text(message));
        return;
    }
    Application().showStopMessage(caption, text(message));
}

void setRecorder(Recorder r) {
    recorder() = std::move(r);
}

} // namespace FailureReport
