/*
 * Keeps windows painting while a long job runs on their thread: the job calls step() repeatedly,
 * which does nothing until the grace period is over. From then on it marks the main form busy and
 * pumps messages, discarding input. The destructor drops input still queued, then ends the busy
 * state.
 */
#include "toolkit/long_work.h"

#include "toolkit/application.h"
#include "toolkit/controls.h"

#include <shellapi.h>

namespace {
int graceMs = 500;
constexpr auto kDispatchEvery = std::chrono::milliseconds(15);

bool isInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_DROPFILES;
}

// Removes every waiting input message unseen.
void dropInput() {
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&message, nullptr, WM_DROPFILES, WM_DROPFILES, PM_REMOVE)) {
        // The drop's memory is the receiver's to free, even when the drop is ignored.
        DragFinish(reinterpret_cast<HDROP>(message.wParam));
    }
}

void setBusy(bool busy) {
    if (TForm* form = Application().mainForm())
        form->setBusy(busy);
}
} // namespace

void TLongWork::setGraceMs(int ms) {
    graceMs = ms;
}

TLongWork::TLongWork() : m_started(Clock::now()) {}

TLongWork::~TLongWork() {
    // Work that never turned long leaves queued input to run as usual.
    if (!m_long)
        return;
    // Input that came during the work does not run after it either.
    dropInput();
    setBusy(false);
}

bool TLongWork::step() {
    const Clock::time_point now = Clock::now();
    if (!m_long) {
        if (now - m_started < std::chrono::milliseconds(graceMs))
            return false;
        m_long = true;
        setBusy(true);
    } else if (now - m_lastDispatch < kDispatchEvery) {
        return true;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The peek removed it, so it is posted again for the outer loop; without the break
            // this loop would fetch it forever.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (isInput(message.message)) {
            if (message.message == WM_DROPFILES)
                DragFinish(reinterpret_cast<HDROP>(message.wParam));
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Read after the handlers, so their time does not shorten the work's next 15 ms.
    m_lastDispatch = Clock::now();
    return true;
}
