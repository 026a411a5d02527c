// The floor of the window's start-up on Windows: one window of the main window's client size,
// made with one CreateWindowExW and nothing else, measured as quellbrand-bench-windows measures
// the main window: to the end of its first painting, the counter's reading then printed for the
// parent that started it.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

namespace {
double seconds(long long span) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(span) / static_cast<double>(frequency.QuadPart);
}
} // namespace

int main() {
    LARGE_INTEGER entered;
    QueryPerformanceCounter(&entered);
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = L"QuellbrandBenchMinimal";
    RegisterClassW(&type);
    RECT frame{0, 0, 341, 409};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_TOOLWINDOW);
    HWND window =
        CreateWindowExW(WS_EX_TOOLWINDOW, type.lpszClassName, L"Quellbrand", style, CW_USEDEFAULT,
                        CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                        nullptr, type.hInstance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    LARGE_INTEGER painted;
    QueryPerformanceCounter(&painted);
    std::printf("painted_at=%.4f\nstartup_inside_s=%.4f\n", static_cast<double>(painted.QuadPart),
                seconds(painted.QuadPart - entered.QuadPart));
    return 0;
}
