#pragma once
// The Win32 backend's window and plain controls (see toolkit/controls.h). Every control is a
// child window of its form; a group box has no window of its own: the form draws its frame and
// places the box's controls inside it. Geometry is given at 96 dpi and laid out at the form's.

#include "toolkit/look.h"
#include "toolkit/win32/application.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TForm;

// What each control is drawn as, from the form's look.
enum class TRole { Plain, Text, Button, Progress };

class TControl : public TObject {
public:
    void setGeometry(int x, int y, int width, int height);
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    HWND handle() const { return m_handle; }
    TForm& form() const { return *m_form; }
    TRole role() const { return m_role; }
    void setRole(TRole role);
    // The rect in the form's client area, at 96 dpi.
    RECT logicalRect() const;
    // Lays the window out again at the form's dpi.
    virtual void layOut();
    // A WM_COMMAND or WM_NOTIFY from the control's window.
    virtual void command(WORD /*code*/) {}
    virtual LRESULT notify(NMHDR* /*header*/) { return 0; }
    // The control's timer on its form (SetTimer with timerId()) has run out.
    virtual void timer() {}
    UINT_PTR timerId() const { return reinterpret_cast<UINT_PTR>(this); }

protected:
    // A control inside parent (a form or a group box); the parent owns it.
    explicit TControl(TControl* parent);
    void createWindow(const wchar_t* className, DWORD style, DWORD exStyle = 0,
                      const wchar_t* text = L"");
    virtual void enabledChanged() {
        if (m_handle)
            EnableWindow(m_handle, m_enabled);
    }
    // Places the window at r (in the form's pixels) and gives it font, each only when it
    // changes: under Wine every move and every font is a round trip to the window server.
    void place(const RECT& r);
    void sendFont(HFONT font);

    TForm* m_form = nullptr;
    TControl* m_parent = nullptr;
    HWND m_handle = nullptr;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    bool m_enabled = true;
    TRole m_role = TRole::Plain;
    RECT m_placed{};
    HFONT m_fontSent = nullptr;

    friend class TForm;
};

// A top-level window with a fixed client area, a tool window's small caption and a close box
// only.
class TForm : public TControl {
public:
    TForm();
    ~TForm() override;

    void setName(const std::string& name) { m_name = name; }
    const std::string& name() const { return m_name; }
    void setCaption(const std::string& caption);
    std::string caption() const;
    void setClientSize(int width, int height);
    void centreOnDesktop();
    void show();
    void close() { SendMessageW(m_handle, WM_CLOSE, 0, 0); }
    static void setTabOrder(TControl* first, TControl* second);

    void queueCall(std::function<void()> fn);
    void closeLater() { PostMessageW(m_handle, WM_CLOSE, 0, 0); }

    std::function<bool()> OnCloseQuery;
    std::function<bool()> CanDropFile;
    std::function<void(const std::string& path)> OnDropFile;

    // The look, and what it takes at this dpi.
    void setLook(const TLook& look);
    const TLook& look() const { return m_look; }
    int dpi() const { return m_dpi; }
    int scaled(int pixels) const { return MulDiv(pixels, m_dpi, 96); }
    HFONT font(TRole role) const;
    // The controls of the form, in creation order.
    const std::vector<TControl*>& controls() const { return m_all; }
    void adopt(TControl* control, bool owned = true);
    void adoptObject(TObject* object) { m_objects.emplace_back(object); }
    void layOut() override;
    // The cursor the form shows; the wait cursor during long work.
    void setBusy(bool busy);
    // Whether the form is on the screen: what changes before then draws nothing.
    bool shown() const { return IsWindowVisible(m_handle) != FALSE; }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);

private:
    LRESULT dispatch(UINT message, WPARAM w, LPARAM l);
    void paint();
    void makeFonts();
    void freeFonts();
    bool drawButton(const DRAWITEMSTRUCT& item);

    std::string m_name;
    int m_clientWidth = 0, m_clientHeight = 0;
    int m_dpi = 96;
    TLook m_look{};
    bool m_dressed = false;
    HFONT m_formFont = nullptr;
    HFONT m_textFont = nullptr;
    HBRUSH m_windowBrush = nullptr;
    HBRUSH m_textBrush = nullptr;
    bool m_busy = false;
    std::vector<TControl*> m_all;
    std::vector<std::unique_ptr<TControl>> m_owned;
    std::vector<std::unique_ptr<TObject>> m_objects;
    std::deque<std::function<void()>> m_queued;
};

// A group box without a caption: a single-line frame round its controls.
class TGroupBox : public TControl {
public:
    explicit TGroupBox(TControl* parent);
};

// A one-line read-only field; it shows its text from the start, with the control characters
// as '?'; text() gives the text as it was set.
class TEdit : public TControl {
public:
    explicit TEdit(TControl* parent);
    void setText(const std::string& text);
    const std::string& text() const { return m_text; }
    void layOut() override;

protected:
    // A field the program fills stays readable, white on black: it is read-only whether
    // enabled or not, and only leaves the Tab order.
    void enabledChanged() override;

private:
    std::string m_text;
};

class TButton : public TControl {
public:
    TButton(const std::string& caption, TControl* parent);
    void click() { SendMessageW(m_handle, BM_CLICK, 0, 0); }
    void command(WORD code) override;

    std::function<void(TObject* sender)> OnClick;
};

// A progress bar with 32-bit ranges that tells the control its position only when the drawn
// bar would change, and at most once a frame, so it can be stepped once per entry of a long
// table.
class TProgressBar : public TControl {
public:
    explicit TProgressBar(TControl* parent);

    void setMax(int max);
    int max() const { return m_max; }
    int min() const { return m_min; }
    void setPosition(int position) {
        if (position >= m_position && position < m_nextRedraw) {
            m_position = position;
            return;
        }
        setPositionAndRedraw(position);
    }
    int position() const { return m_position; }
    // Draws the position exactly, now.
    void showPosition();
    void layOut() override;
    void timer() override { showPosition(); }

private:
    using Clock = std::chrono::steady_clock;
    void setPositionAndRedraw(int position);
    void redraw();

    bool m_coloured = false;
    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    int m_drawn = -1;
    long long m_nextRedraw = 0;
    Clock::time_point m_drawnAt{};
    bool m_frameDue = false;
};
