#include "toolkit/application.h"

#include "toolkit/controls.h"

#include <commctrl.h>

TApplication TApplication::s_instance;

namespace tkwin {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), units);
    return out;
}

std::string utf8(const wchar_t* text, int units) {
    if (units <= 0)
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring shownText(std::wstring text) {
    for (wchar_t& c : text)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            c = L'?';
    return text;
}

} // namespace tkwin

TApplication::~TApplication() = default;

void TApplication::finish() {
    m_forms.clear();
}

void TApplication::initialize(char* /*programName*/) {
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

int TApplication::runLoop() {
    MSG message;
    int exitCode = 0;
    for (;;) {
        // Once the program is idle, the next caller of processMessages may be a slow one.
        m_clockReadEvery = 1;
        m_callsToClockRead = 0;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            exitCode = static_cast<int>(message.wParam);
            break;
        }
        if (got < 0)
            break;
        if (m_mainForm && IsDialogMessageW(m_mainForm->handle(), &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    finish();
    return exitCode;
}

void TApplication::setIdentity(const std::string& /*className*/, const std::string& /*desktopId*/) {
    // Windows groups a program's windows by the program itself.
}

HICON TApplication::programIcon(int size) const {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR));
}

namespace {
HHOOK boxHook = nullptr;

// A message box is as wide as its text, which for a short failure leaves its title bar too
// little room for the caption: as the box is shown, it grows round its middle until the caption
// fits beside the title bar's buttons, its contents moved along to stay centred.
LRESULT CALLBACK fitCaption(int code, WPARAM w, LPARAM l) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(w);
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
        wchar_t caption[256] = {};
        const int units = GetWindowTextW(box, caption, 256);
        const UINT dpi = GetDpiForWindow(box) ? GetDpiForWindow(box) : 96;
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi);
        HDC dc = GetDC(box);
        HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
        HGDIOBJ before = SelectObject(dc, font);
        SIZE extent{};
        GetTextExtentPoint32W(dc, caption, units, &extent);
        SelectObject(dc, before);
        DeleteObject(font);
        ReleaseDC(box, dc);
        constexpr int kTitleBarRoom = 160;
        const int wanted = extent.cx + MulDiv(kTitleBarRoom, static_cast<int>(dpi), 96);
        RECT frame;
        GetWindowRect(box, &frame);
        const int grow = wanted - (frame.right - frame.left);
        if (grow > 0) {
            SetWindowPos(box, nullptr, frame.left - grow / 2, frame.top,
                         frame.right - frame.left + grow, frame.bottom - frame.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            EnumChildWindows(
                box,
                [](HWND child, LPARAM shift) -> BOOL {
                    RECT r;
                    GetWindowRect(child, &r);
                    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
                    SetWindowPos(child, nullptr, r.left + static_cast<int>(shift), r.top, 0, 0,
                                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                    return TRUE;
                },
                grow / 2);
        }
    }
    return CallNextHookEx(nullptr, code, w, l);
}
} // namespace

void TApplication::showStopMessage(const std::string& caption, const std::string& text) {
    HWND owner = m_mainForm ? m_mainForm->handle() : GetActiveWindow();
    modalBegins();
    boxHook = SetWindowsHookExW(WH_CBT, fitCaption, nullptr, GetCurrentThreadId());
    MessageBoxW(owner, tkwin::wide(text).c_str(), tkwin::wide(caption).c_str(),
                MB_OK | MB_ICONSTOP);
    if (boxHook) {
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
    }
    modalEnds();
}

void TApplication::formCreated(TForm* form) {
    if (!m_mainForm)
        m_mainForm = form;
}

void TApplication::formDestroyed(TForm* form) {
    if (m_mainForm == form)
        m_mainForm = nullptr;
}

void TApplication::dispatchWaiting() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // For the event loop, which ends on it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (m_mainForm && IsDialogMessageW(m_mainForm->handle(), &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void TApplication::dispatchWhenDue() {
    // As on Qt, the clock is read only every so many calls, that stride adapted so it is read
    // some tens of microseconds apart. Everything waiting is dispatched once two milliseconds
    // have passed rather than one: under Wine a dispatch is a round trip to the Wine server even
    // with nothing waiting, which once a millisecond cost a long load a tenth of its time.
    using namespace std::chrono;
    constexpr auto kReadClockEvery = microseconds(20);
    constexpr int kLongestStride = 4096;
    constexpr auto kDispatchEvery = milliseconds(2);
    const Clock::time_point now = Clock::now();
    if (!m_clockStarted) {
        m_clockStarted = true;
        m_lastDispatch = now;
    } else {
        const auto sinceRead = now - m_lastClockRead;
        if (sinceRead < kReadClockEvery / 2 && m_clockReadEvery < kLongestStride)
            m_clockReadEvery *= 2;
        else if (sinceRead > kReadClockEvery * 2 && m_clockReadEvery > 1)
            m_clockReadEvery /= 2;
    }
    m_lastClockRead = now;
    m_callsToClockRead = m_clockReadEvery;
    if (now - m_lastDispatch < kDispatchEvery)
        return;
    dispatchWaiting();
    m_lastDispatch = Clock::now();
}

void TApplication::handleException(const std::exception& failure) {
    if (m_onException)
        m_onException(failure);
}
