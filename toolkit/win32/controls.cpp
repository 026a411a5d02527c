#include "toolkit/controls.h"

#include "toolkit/list_view.h"

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <stdexcept>

namespace {
constexpr UINT kQueuedCall = WM_APP + 1;
constexpr wchar_t kFormClass[] = L"QuellbrandForm";

COLORREF rgb(TColor c) {
    return RGB(c.red, c.green, c.blue);
}

void frame(HDC dc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FrameRect(dc, &rect, brush);
    DeleteObject(brush);
}

HFONT makeFont(const TFontFace& wanted, int dpi) {
    const std::wstring face = tkwin::wide(std::string(wanted.face));
    return CreateFontW(-MulDiv(wanted.pixels, dpi, 96), 0, 0, 0, wanted.bold ? FW_BOLD : FW_NORMAL,
                       FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                       face.c_str());
}

int dpiOf(HWND window) {
    const UINT dpi = window ? GetDpiForWindow(window) : 0;
    return dpi ? static_cast<int>(dpi) : 96;
}
} // namespace

// -- TControl

TControl::TControl(TControl* parent) : m_parent(parent) {
    if (parent) {
        m_form = &parent->form();
        m_form->adopt(this);
    }
}

void TControl::createWindow(const wchar_t* className, DWORD style, DWORD exStyle,
                            const wchar_t* text) {
    m_handle = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                               m_form->handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!m_handle)
        throw std::runtime_error("Cannot create a control");
    SetWindowLongPtrW(m_handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

RECT TControl::logicalRect() const {
    int x = m_x, y = m_y;
    for (const TControl* box = m_parent; box && box != m_form; box = box->m_parent) {
        x += box->m_x;
        y += box->m_y;
    }
    return {x, y, x + m_width, y + m_height};
}

void TControl::setGeometry(int x, int y, int width, int height) {
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    layOut();
}

void TControl::layOut() {
    if (!m_handle || !m_form)
        return;
    const RECT r = logicalRect();
    place({m_form->scaled(r.left), m_form->scaled(r.top), m_form->scaled(r.right),
           m_form->scaled(r.bottom)});
    if (m_role != TRole::Plain)
        sendFont(m_form->font(m_role));
}

void TControl::place(const RECT& r) {
    if (EqualRect(&r, &m_placed))
        return;
    m_placed = r;
    MoveWindow(m_handle, r.left, r.top, r.right - r.left, r.bottom - r.top, m_form->shown());
}

void TControl::sendFont(HFONT font) {
    if (font == m_fontSent)
        return;
    m_fontSent = font;
    SendMessageW(m_handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), m_form->shown());
}

void TControl::setEnabled(bool enabled) {
    m_enabled = enabled;
    enabledChanged();
}

void TControl::setRole(TRole role) {
    m_role = role;
    layOut();
}

// -- TForm

TForm::TForm() : TControl(nullptr) {
    m_form = this;
    static const ATOM registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof(type);
        type.lpfnWndProc = &TForm::windowProc;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        type.hIcon = Application().programIcon(GetSystemMetrics(SM_CXICON));
        type.hIconSm = Application().programIcon(GetSystemMetrics(SM_CXSMICON));
        type.lpszClassName = kFormClass;
        return RegisterClassExW(&type);
    }();
    (void)registered;
    // A tool window: small caption, close box only, fixed size.
    m_handle =
        CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, kFormClass, L"",
                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, CW_USEDEFAULT,
                        CW_USEDEFAULT, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!m_handle)
        throw std::runtime_error("Cannot create the window");
    m_dpi = dpiOf(m_handle);
    Application().formCreated(this);
}

TForm::~TForm() {
    Application().formDestroyed(this);
    for (TControl* control : m_all)
        if (control->m_handle)
            SetWindowLongPtrW(control->m_handle, GWLP_USERDATA, 0);
    if (m_handle) {
        SetWindowLongPtrW(m_handle, GWLP_USERDATA, 0);
        DestroyWindow(m_handle);
    }
    freeFonts();
}

void TForm::adopt(TControl* control, bool owned) {
    m_all.push_back(control);
    if (owned)
        m_owned.emplace_back(control);
}

void TForm::setCaption(const std::string& caption) {
    SetWindowTextW(m_handle, tkwin::wide(caption).c_str());
}

std::string TForm::caption() const {
    const int units = GetWindowTextLengthW(m_handle);
    std::wstring text(static_cast<std::size_t>(units) + 1, L'\0');
    const int got = GetWindowTextW(m_handle, text.data(), units + 1);
    return tkwin::utf8(text.data(), got);
}

void TForm::setClientSize(int width, int height) {
    m_clientWidth = width;
    m_clientHeight = height;
    layOut();
}

void TForm::layOut() {
    RECT frameRect{0, 0, scaled(m_clientWidth), scaled(m_clientHeight)};
    AdjustWindowRectExForDpi(&frameRect, static_cast<DWORD>(GetWindowLongW(m_handle, GWL_STYLE)),
                             FALSE, static_cast<DWORD>(GetWindowLongW(m_handle, GWL_EXSTYLE)),
                             static_cast<UINT>(m_dpi));
    RECT now;
    GetWindowRect(m_handle, &now);
    const int width = frameRect.right - frameRect.left, height = frameRect.bottom - frameRect.top;
    if (now.right - now.left != width || now.bottom - now.top != height)
        SetWindowPos(m_handle, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    makeFonts();
    for (TControl* control : m_all)
        control->layOut();
    // A form not yet shown is painted whole when it is.
    if (shown())
        InvalidateRect(m_handle, nullptr, TRUE);
}

void TForm::centreOnDesktop() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(m_handle, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    RECT frameRect;
    GetWindowRect(m_handle, &frameRect);
    const int width = frameRect.right - frameRect.left;
    const int height = frameRect.bottom - frameRect.top;
    // A frame larger than the work area starts at its top or left edge, so that the caption and
    // the close box stay on the screen.
    const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
    SetWindowPos(m_handle, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::show() {
    ShowWindow(m_handle, SW_SHOW);
    UpdateWindow(m_handle);
}

void TForm::setTabOrder(TControl* first, TControl* second) {
    SetWindowPos(second->handle(), first->handle(), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm::queueCall(std::function<void()> fn) {
    m_queued.push_back(std::move(fn));
    PostMessageW(m_handle, kQueuedCall, 0, 0);
}

void TForm::setLook(const TLook& look) {
    m_look = look;
    m_dressed = true;
    layOut();
}

void TForm::makeFonts() {
    freeFonts();
    // A new font may come back with a freed one's handle: every control is given it again.
    for (TControl* control : m_all)
        control->m_fontSent = nullptr;
    if (!m_dressed)
        return;
    m_formFont = makeFont(m_look.formFont, m_dpi);
    m_textFont = makeFont(m_look.textFont, m_dpi);
    m_windowBrush = CreateSolidBrush(rgb(m_look.window));
    m_textBrush = CreateSolidBrush(rgb(m_look.textBack));
}

void TForm::freeFonts() {
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(m_formFont), static_cast<HGDIOBJ>(m_textFont),
                           static_cast<HGDIOBJ>(m_windowBrush), static_cast<HGDIOBJ>(m_textBrush)})
        if (object)
            DeleteObject(object);
    m_formFont = m_textFont = nullptr;
    m_windowBrush = m_textBrush = nullptr;
}

HFONT TForm::font(TRole role) const {
    return role == TRole::Text ? m_textFont : m_formFont;
}

void TForm::setBusy(bool busy) {
    m_busy = busy;
    SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void TForm::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_handle, &ps);
    if (m_dressed) {
        // The frames of the group boxes and the fields: single lines.
        for (const TControl* control : m_all) {
            if (dynamic_cast<const TGroupBox*>(control) == nullptr &&
                dynamic_cast<const TEdit*>(control) == nullptr)
                continue;
            const RECT r = control->logicalRect();
            const RECT drawn{scaled(r.left), scaled(r.top), scaled(r.right), scaled(r.bottom)};
            frame(dc, drawn, rgb(m_look.line));
        }
    }
    EndPaint(m_handle, &ps);
}

bool TForm::drawButton(const DRAWITEMSTRUCT& item) {
    auto* button = reinterpret_cast<TControl*>(GetWindowLongPtrW(item.hwndItem, GWLP_USERDATA));
    if (!button || !m_dressed)
        return false;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool focused = (item.itemState & ODS_FOCUS) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    HBRUSH face = CreateSolidBrush(rgb(pressed ? m_look.pressed : m_look.face));
    FillRect(item.hDC, &item.rcItem, face);
    DeleteObject(face);
    frame(item.hDC, item.rcItem, focused ? rgb(m_look.caption) : rgb(m_look.buttonEdge));
    const int units = GetWindowTextLengthW(item.hwndItem);
    std::wstring text(static_cast<std::size_t>(units) + 1, L'\0');
    GetWindowTextW(item.hwndItem, text.data(), units + 1);
    text.resize(static_cast<std::size_t>(units));
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, disabled ? rgb(m_look.line) : rgb(m_look.caption));
    HGDIOBJ before = SelectObject(item.hDC, m_formFont);
    RECT r = item.rcItem;
    DrawTextW(item.hDC, text.c_str(), units, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item.hDC, before);
    return true;
}

LRESULT CALLBACK TForm::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        auto* form = static_cast<TForm*>(create->lpCreateParams);
        form->m_handle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(window, message, w, l);
    return form->dispatch(message, w, l);
}

LRESULT TForm::dispatch(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_ERASEBKGND:
        if (!m_dressed)
            break;
        {
            RECT client;
            GetClientRect(m_handle, &client);
            FillRect(reinterpret_cast<HDC>(w), &client, m_windowBrush);
        }
        return 1;
    case WM_PAINT:
        paint();
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        if (!m_dressed)
            break;
        SetTextColor(reinterpret_cast<HDC>(w), rgb(m_look.text));
        SetBkColor(reinterpret_cast<HDC>(w), rgb(m_look.textBack));
        return reinterpret_cast<LRESULT>(m_textBrush);
    case WM_DRAWITEM:
        if (drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(l)))
            return TRUE;
        break;
    case WM_COMMAND:
        if (l) {
            if (auto* control = reinterpret_cast<TControl*>(
                    GetWindowLongPtrW(reinterpret_cast<HWND>(l), GWLP_USERDATA)))
                control->command(HIWORD(w));
            return 0;
        }
        break;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(l);
        if (auto* control =
                reinterpret_cast<TControl*>(GetWindowLongPtrW(header->hwndFrom, GWLP_USERDATA)))
            return control->notify(header);
        break;
    }
    case WM_TIMER:
        for (TControl* control : m_all)
            if (control->timerId() == w)
                control->timer();
        return 0;
    case WM_SETCURSOR:
        if (m_busy) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_DROPFILES: {
        auto* drop = reinterpret_cast<HDROP>(w);
        std::string path;
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
            const UINT units = DragQueryFileW(drop, 0, nullptr, 0);
            std::wstring name(units + 1, L'\0');
            DragQueryFileW(drop, 0, name.data(), units + 1);
            path = tkwin::utf8(name.data(), static_cast<int>(units));
        }
        DragFinish(drop);
        if (!path.empty() && CanDropFile && CanDropFile() && OnDropFile)
            Application().run([this, &path] { OnDropFile(path); });
        return 0;
    }
    case kQueuedCall:
        if (!m_queued.empty()) {
            std::function<void()> fn = std::move(m_queued.front());
            m_queued.pop_front();
            fn();
        }
        return 0;
    case WM_DPICHANGED: {
        m_dpi = HIWORD(w);
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        SetWindowPos(m_handle, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        layOut();
        return 0;
    }
    case WM_CLOSE:
        if (OnCloseQuery && !OnCloseQuery())
            return 0;
        ShowWindow(m_handle, SW_HIDE);
        if (Application().mainForm() == this)
            PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_handle, message, w, l);
}

// -- TGroupBox

TGroupBox::TGroupBox(TControl* parent) : TControl(parent) {}

// -- TEdit

TEdit::TEdit(TControl* parent) : TControl(parent) {
    createWindow(L"EDIT", ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP);
}

void TEdit::layOut() {
    if (!m_handle || !m_form)
        return;
    // Inside the frame the form draws round it.
    const RECT r = logicalRect();
    place({m_form->scaled(r.left) + 1, m_form->scaled(r.top) + 1, m_form->scaled(r.right) - 1,
           m_form->scaled(r.bottom) - 1});
    sendFont(m_form->font(TRole::Text));
}

void TEdit::enabledChanged() {
    const LONG_PTR style = GetWindowLongPtrW(m_handle, GWL_STYLE);
    SetWindowLongPtrW(m_handle, GWL_STYLE,
                      m_enabled ? (style | WS_TABSTOP) : (style & ~LONG_PTR(WS_TABSTOP)));
}

void TEdit::setText(const std::string& text) {
    m_text = text;
    SetWindowTextW(m_handle, tkwin::shownText(tkwin::wide(text)).c_str());
    SendMessageW(m_handle, EM_SETSEL, 0, 0);
}

// -- TButton

TButton::TButton(const std::string& caption, TControl* parent) : TControl(parent) {
    // Neither Enter nor Escape may start a command: a plain push button, never the default.
    createWindow(L"BUTTON", BS_PUSHBUTTON | BS_OWNERDRAW | WS_TABSTOP, 0,
                 tkwin::wide(caption).c_str());
}

void TButton::command(WORD code) {
    if (code == BN_CLICKED && OnClick)
        Application().run([this] { OnClick(this); });
}

// -- TProgressBar

TProgressBar::TProgressBar(TControl* parent) : TControl(parent) {
    // One flat bar, not the classic style's blocks.
    createWindow(PROGRESS_CLASSW, PBS_SMOOTH);
    setMax(100);
}

void TProgressBar::layOut() {
    TControl::layOut();
    if (m_handle && m_form && m_role == TRole::Progress && !m_coloured) {
        m_coloured = true;
        // A bar drawn by the visual style ignores the colours it is given; a class list that
        // names no class (a space: Wine takes an empty one for none given) leaves it plain.
        SetWindowTheme(m_handle, L" ", L" ");
        SendMessageW(m_handle, PBM_SETBARCOLOR, 0, rgb(m_form->look().chunk));
        SendMessageW(m_handle, PBM_SETBKCOLOR, 0, rgb(m_form->look().trough));
    }
    redraw();
}

void TProgressBar::setMax(int max) {
    if (max < m_min)
        throw std::out_of_range("TProgressBar property out of range");
    m_max = max;
    m_position = std::clamp(m_position, m_min, m_max);
    SendMessageW(m_handle, PBM_SETRANGE32, static_cast<WPARAM>(m_min),
                 static_cast<LPARAM>(std::max(m_max, m_min + 1)));
    m_drawn = -1;
    redraw();
}

void TProgressBar::setPositionAndRedraw(int position) {
    m_position = std::clamp(position, m_min, m_max);
    redraw();
}

void TProgressBar::showPosition() {
    if (m_frameDue) {
        KillTimer(m_form->handle(), timerId());
        m_frameDue = false;
    }
    if (m_drawn != m_position) {
        // The control draws itself at once, and under Wine every drawing costs trips to the
        // window server and the display.
        SendMessageW(m_handle, PBM_SETPOS, static_cast<WPARAM>(m_position), 0);
        m_drawn = m_position;
        m_drawnAt = Clock::now();
    }
}

void TProgressBar::redraw() {
    // A long load lengthens the bar far more often than a screen shows frames: a bar that grows
    // sooner than a frame after the last drawing is drawn at the frame's end. One that shrinks,
    // starts over or has a new range is drawn at once.
    constexpr auto kFrame = std::chrono::milliseconds(16);
    const auto since = Clock::now() - m_drawnAt;
    if (m_drawn < 0 || m_position < m_drawn || since >= kFrame) {
        showPosition();
    } else if (!m_frameDue && m_position != m_drawn) {
        m_frameDue = true;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kFrame - since).count();
        SetTimer(m_form->handle(), timerId(), static_cast<UINT>(std::max<long long>(wait, 1)),
                 nullptr);
    }
    // The bar is width * (position - min) / (max - min) pixels long; find where it next grows.
    RECT client{};
    if (m_handle)
        GetClientRect(m_handle, &client);
    const long long range = static_cast<long long>(m_max) - m_min;
    const long long pixels = client.right - client.left;
    if (range <= 0 || pixels <= 0) {
        m_nextRedraw = m_position;
        return;
    }
    const long long drawn = (static_cast<long long>(m_position) - m_min) * pixels / range;
    const long long next = m_min + ((drawn + 1) * range + pixels - 1) / pixels;
    m_nextRedraw = std::min<long long>(next, m_max);
}

// -- The look

void dressForm(TForm& form, const TLook& look) {
    form.setLook(look);
}

void dressList(TListView& list, const TLook& look) {
    list.setRole(TRole::Text);
    HWND handle = list.handle();
    ListView_SetBkColor(handle, rgb(look.textBack));
    ListView_SetTextBkColor(handle, rgb(look.textBack));
    ListView_SetTextColor(handle, rgb(look.text));
}

void dressField(TEdit& field, const TLook& /*look*/) {
    field.setRole(TRole::Text);
}

void dressButton(TButton& button, const TLook& /*look*/) {
    button.setRole(TRole::Button);
}

void dressProgressBar(TProgressBar& bar, const TLook& /*look*/) {
    bar.setRole(TRole::Progress);
}
