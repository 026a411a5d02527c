// The window's behaviour, one table of cases for every toolkit backend: the real TMainForm and
// its handlers, driven through the toolkit's interface, the dialogs' script and the recorded
// failure report, and looked at through the controls themselves (on Win32, their own messages).

#include "check.h"
#include "faulty_host.h"

#include "app/Main.h"
#include "app/failure_report.h"
#include "app/start_up.h"
#include "archive/cdf_build.h"
#include "archive/cdf_format.h"
#include "toolkit/application.h"
#include "toolkit/dialog_script.h"
#include "toolkit/long_work.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if defined(QUELLBRAND_TOOLKIT_WIN32)
#include <commctrl.h>
#include <shlobj.h>
#else
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QFontInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWindow>
#endif

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using fixtures::FaultyHost;

namespace {

// What the controls show, asked of the controls.
#if defined(QUELLBRAND_TOOLKIT_WIN32)
std::string windowText(HWND window) {
    wchar_t text[512] = {};
    const auto units = SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return tkwin::utf8(text, static_cast<int>(units));
}
int listed(TMainForm& form) {
    return static_cast<int>(SendMessageW(form.ListView1->handle(), LVM_GETITEMCOUNT, 0, 0));
}
std::string cell(TMainForm& form, int row, int column) {
    wchar_t text[64] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 64;
    const auto units = SendMessageW(form.ListView1->handle(), LVM_GETITEMTEXTW,
                                    static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return tkwin::utf8(text, static_cast<int>(units));
}
int barPosition(TMainForm& form) {
    return static_cast<int>(SendMessageW(form.ProgressBar1->handle(), PBM_GETPOS, 0, 0));
}
std::string field(TEdit* edit) {
    return windowText(edit->handle());
}
std::string caption(TMainForm& form) {
    return windowText(form.handle());
}
void click(TButton* button) {
    SendMessageW(button->handle(), BM_CLICK, 0, 0);
}
bool enabled(const TButton* button) {
    return IsWindowEnabled(button->handle()) != FALSE;
}
// A person's click, which a greyed button never gets.
void personClicks(TButton* button) {
    if (enabled(button))
        click(button);
}
bool visible(TForm& form) {
    return IsWindowVisible(form.handle()) != FALSE;
}
// As the close box asks it.
void askClose(TForm& form) {
    SendMessageW(form.handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
}
// The cursor the window sets as the mouse moves over a button.
bool waitCursor(TMainForm& form) {
    HWND button = form.Button1->handle();
    SendMessageW(button, WM_SETCURSOR, reinterpret_cast<WPARAM>(button),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
}
// A click on Open and the space bar on Extract, queued as the system queues a person's input.
void clickAndKey(TMainForm& form) {
    PostMessageW(form.Button1->handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageW(form.Button1->handle(), WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    PostMessageW(form.Button2->handle(), WM_KEYDOWN, VK_SPACE, 0x00390001);
    PostMessageW(form.Button2->handle(), WM_KEYUP, VK_SPACE, 0xC0390001);
}
// Files dropped on the window, queued as the shell drops them.
void dropFiles(TMainForm& form, const std::vector<std::string>& paths) {
    std::wstring names;
    for (const std::string& path : paths) {
        names += tkwin::wide(path);
        names.push_back(L'\0');
    }
    names.push_back(L'\0');
    const std::size_t bytes = names.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, names.data(), bytes);
    GlobalUnlock(memory);
    PostMessageW(form.handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}
// Everything waiting dispatched, as the event loop would; a quit it leaves is the test's.
void settle() {
    MSG message;
    for (int round = 0; round < 2; ++round) {
        Application().dispatchWaiting();
        while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
}
HWND editor(TMainForm& form) {
    return reinterpret_cast<HWND>(SendMessageW(form.ListView1->handle(), LVM_GETEDITCONTROL, 0, 0));
}
bool editing(TMainForm& form) {
    return editor(form) != nullptr;
}
std::string editorText(TMainForm& form) {
    return windowText(editor(form));
}
void typeIntoEditor(TMainForm& form, const std::string& text) {
    HWND edit = editor(form);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (const wchar_t unit : tkwin::wide(text))
        SendMessageW(edit, WM_CHAR, unit, 1);
}
void pressInEditor(TMainForm& form, bool escape) {
    SendMessageW(editor(form), WM_KEYDOWN, escape ? VK_ESCAPE : VK_RETURN, 1);
}
void focusAway(TMainForm& form) {
    SetFocus(form.Button1->handle());
}
// Messages reach a window never shown as they reach a shown one, and under Wine without a
// window manager each window shown costs seconds.
void showForInput(TForm& /*form*/) {}
#else
int listed(TMainForm& form) {
    return form.ListView1->shownCount();
}
std::string cell(TMainForm& form, int row, int column) {
    const TListItem item = form.ListView1->item(row);
    return column == 0 ? item.caption() : item.subItem(column - 1);
}
int barPosition(TMainForm& form) {
    return form.ProgressBar1->position();
}
std::string field(TEdit* edit) {
    return edit->text();
}
std::string caption(TMainForm& form) {
    return form.caption();
}
void click(TButton* button) {
    button->click();
}
bool enabled(const TButton* button) {
    return button->isEnabled();
}
void personClicks(TButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}
bool visible(TForm& form) {
    return form.isVisible();
}
void askClose(TForm& form) {
    form.close();
}
bool waitCursor(TMainForm& /*form*/) {
    return QApplication::overrideCursor() &&
           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}
void clickAndKey(TMainForm& form) {
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QTest::keyClick(form.Button2, Qt::Key_Space);
}
// Files dragged over the list and dropped there, as the window system hands them over.
void dropFiles(TMainForm& form, const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = form.ListView1->mapTo(&form, form.ListView1->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(form.windowHandle(), &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(form.windowHandle(), &leave);
        return;
    }
    QDropEvent drop(at, enter.dropAction(), &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.windowHandle(), &drop);
}
void settle() {
    QCoreApplication::processEvents();
}
QLineEdit* editor(TMainForm& form) {
    for (QLineEdit* edit : form.ListView1->findChildren<QLineEdit*>())
        if (edit->isVisible())
            return edit;
    return nullptr;
}
bool editing(TMainForm& form) {
    return editor(form) != nullptr;
}
std::string editorText(TMainForm& form) {
    return editor(form)->text().toStdString();
}
void typeIntoEditor(TMainForm& form, const std::string& text) {
    editor(form)->selectAll();
    QTest::keyClicks(editor(form), QString::fromStdString(text));
}
void pressInEditor(TMainForm& form, bool escape) {
    QTest::keyClick(editor(form), escape ? Qt::Key_Escape : Qt::Key_Return);
}
void focusAway(TMainForm& form) {
    form.Button1->setFocus();
}
// Drops and the focus go only to a window on the screen.
void showForInput(TForm& form) {
    form.show();
    QApplication::setActiveWindow(&form);
}
#endif

class Scratch {
public:
    Scratch() {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        m_dir = fs::temp_directory_path() / ("quellbrand-window-" + std::to_string(stamp));
        fs::create_directories(m_dir);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    // Part of every path in the folder.
    std::string name() const { return m_dir.filename().string(); }
    std::string file(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(m_dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }
    Bytes read(const std::string& name) const {
        std::ifstream in(m_dir / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path m_dir;
};

Bytes raw(std::int32_t count, const Bytes& table) {
    Bytes out;
    qb::appendHeader(out, count);
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

Bytes twoAndAHalf() {
    Bytes table;
    qb::appendRecord(table, "one", 0, 1);
    qb::appendRecord(table, "two", 0, 2);
    table.resize(table.size() + 9, 'x');
    return table;
}

const Bytes kSample = qb::buildArchive({{"alpha.txt", {'A', 'L', 'P', 'H', 'A'}},
                                        {"beta.bin", {1, 2, 3, 4, 5, 6, 7}},
                                        {"gamma", {'G', 'M', 'A'}}});

// A window for one case: its dialogs take scripted answers, its reports are recorded.
struct Window {
    TMainForm form;
    std::vector<std::string> reports;
    Window() {
        DialogScript::reset();
        FailureReport::setRecorder([this](const std::string& title, const std::string& text) {
            CHECK_EQ(title, std::string("Quellbrand"));
            reports.push_back(text);
        });
    }
    ~Window() {
        FailureReport::setRecorder(nullptr);
        DialogScript::reset();
    }
    void clickWith(TButton* button, const std::string& answer) {
        DialogScript::answer(answer);
        click(button);
        form.ListView1->handOverRows();
    }
};

// Open, as a user does it: each case an archive, what the window then shows, and the report.
enum class At { File, Missing, Folder, ReadOnly };
struct OpenCase {
    const char* name;
    Bytes archive;
    At at;
    const char* caption;
    int rows;
    int position;
    const char* report; // null: none
    bool open;          // the archive held open afterwards
};

void opens() {
    const std::vector<OpenCase> cases = {
        {"the sample", kSample, At::File, "Quellbrand [3 files]", 3, 3, nullptr, true},
        {"no entries", raw(0, {}), At::File, "Quellbrand [0 files]", 0, 0, nullptr, true},
        {"table cut off", raw(5, twoAndAHalf()), At::File, "Quellbrand [5 files]", 2, 2,
         "Read beyond end of file.", true},
        {"huge count", raw(2147483647, twoAndAHalf()), At::File, "Quellbrand [2147483647 files]", 2,
         2, "Read beyond end of file.", true},
        {"header cut off", Bytes(15, 0), At::File, "Quellbrand", 0, 0, "Read beyond end of file.",
         true},
        {"negative count", raw(-3, twoAndAHalf()), At::File, "Quellbrand [-3 files]", 0, 0,
         "TProgressBar property out of range.", true},
        {"missing file", {}, At::Missing, "Quellbrand", 0, 0, "File not found.", false},
        {"a folder", {}, At::Folder, "Quellbrand", 0, 0, "File access denied.", false},
        // Opened for writing too, a read-only archive cannot be opened; the failing host makes
        // the file read-only even for root.
        {"read-only", kSample, At::ReadOnly, "Quellbrand", 0, 0, "File access denied.", false},
    };
    for (const OpenCase& c : cases) {
        check::Case named(c.name);
        Scratch dir;
        std::string path = dir.path("missing.CDF");
        if (c.at == At::Folder)
            path = dir.path("");
        else if (c.at != At::Missing)
            path = dir.file("archive.CDF", c.archive);
        FaultyHost host;
        if (c.at == At::ReadOnly)
            host.add(FaultyHost::readOnly("archive.CDF"));
        Window window;
        // An archive listed before: the failing Open has already reset the window.
        window.clickWith(window.form.Button1, dir.file("three.CDF", kSample));
        window.form.ListView1->selectRow(0);
        window.clickWith(window.form.Button1, path);
        CHECK_EQ(caption(window.form), std::string(c.caption));
        CHECK_EQ(listed(window.form), c.rows);
        CHECK_EQ(barPosition(window.form), c.position);
        CHECK_EQ(window.form.ProgressBar1->position(), c.position);
        CHECK_EQ(window.reports.size(), std::size_t(c.report ? 1 : 0));
        if (c.report && !window.reports.empty())
            CHECK_EQ(window.reports[0], std::string(c.report));
        CHECK_EQ(field(window.form.NameEdit), std::string());
        CHECK_EQ(field(window.form.SizeEdit), std::string());
        CHECK_EQ(field(window.form.OffsetEdit), std::string());
        CHECK_EQ(window.form.ArchiveFile.isOpen(), c.open);
        CHECK(enabled(window.form.Button1) && enabled(window.form.Button2) &&
              enabled(window.form.Button3));
    }
}

// Names and numbers as the list shows them: twelve bytes without a terminator, a name that
// ends at its first zero byte, Windows-1252 above ASCII, the extremes of both numbers.
void namesAndNumbers() {
    Bytes table;
    qb::appendRecord(table, "ABCDEFGHIJKL", -1, 2147483647);
    qb::appendRecord(table, std::string("\0hidden", 7), 0, 0);
    qb::appendRecord(table, std::string("ab\0cdefghijk", 12), 7, -2147483647 - 1);
    qb::appendRecord(table, "caf\xe9\x80", 1, 1);
    const char* const rows[][3] = {{"ABCDEFGHIJKL", "2147483647", "-1"},
                                   {"", "0", "0"},
                                   {"ab", "-2147483648", "7"},
                                   {"caf\xc3\xa9\xe2\x82\xac", "1", "1"}};
    Scratch dir;
    Window window;
    window.clickWith(window.form.Button1, dir.file("names.CDF", raw(4, table)));
    CHECK(window.reports.empty());
    for (int row = 0; row < 4; ++row) {
        check::Case named(rows[row][0]);
        for (int column = 0; column < 3; ++column)
            CHECK_EQ(cell(window.form, row, column), std::string(rows[row][column]));
    }
}

// A cancelled Open changes nothing; the next Open empties the fields and its dialog starts from
// the archive chosen before.
void openAgain() {
    Scratch dir;
    const std::string first = dir.file("three.CDF", kSample);
    Window window;
    TMainForm& form = window.form;
    window.clickWith(form.Button1, first);
    form.ListView1->selectRow(1);
    {
        check::Case named("cancelled");
        DialogScript::cancel();
        click(form.Button1);
        CHECK_EQ(caption(form), std::string("Quellbrand [3 files]"));
        CHECK_EQ(listed(form), 3);
        CHECK_EQ(field(form.NameEdit), std::string("beta.bin"));
        CHECK(form.ArchiveFile.isOpen());
        CHECK_EQ(form.ArchiveFile.path(), first);
    }
    {
        check::Case named("another archive");
        const std::string second = dir.file("one.CDF", qb::buildArchive({{"only", {9}}}));
        window.clickWith(form.Button1, second);
        CHECK_EQ(caption(form), std::string("Quellbrand [1 files]"));
        CHECK_EQ(listed(form), 1);
        CHECK_EQ(field(form.NameEdit), std::string());
        CHECK_EQ(field(form.SizeEdit), std::string());
        CHECK_EQ(DialogScript::shown().back().fileName, first);
        CHECK_EQ(form.ArchiveFile.path(), second);
    }
    CHECK(window.reports.empty());
}

// The rows and the fields: each row as the list shows it, and in the fields once selected.
void rowsAndFields() {
    const char* const rows[][3] = {
        {"alpha.txt", "5", "80"}, {"beta.bin", "7", "85"}, {"gamma", "3", "92"}};
    Scratch dir;
    Window window;
    window.clickWith(window.form.Button1, dir.file("three.CDF", kSample));
    for (int row = 0; row < 3; ++row) {
        check::Case named(rows[row][0]);
        for (int column = 0; column < 3; ++column)
            CHECK_EQ(cell(window.form, row, column), std::string(rows[row][column]));
        window.form.ListView1->selectRow(row);
        CHECK_EQ(field(window.form.NameEdit), std::string(rows[row][0]));
        CHECK_EQ(field(window.form.SizeEdit), std::string(rows[row][1]));
        CHECK_EQ(field(window.form.OffsetEdit), std::string(rows[row][2]));
    }
}

// Extract: the bytes that reach the file, and the name the dialog suggested.
void extracts() {
    Scratch dir;
    {
        check::Case named("extract beta");
        Window window;
        window.clickWith(window.form.Button1, dir.file("three.CDF", kSample));
        window.form.ListView1->selectRow(1);
        window.clickWith(window.form.Button2, dir.path("out.bin"));
        CHECK_EQ(DialogScript::shown().back().fileName, std::string("beta.bin"));
        CHECK(dir.read("out.bin") == (Bytes{1, 2, 3, 4, 5, 6, 7}));
        CHECK(window.reports.empty());
    }
    {
        check::Case named("extract cancelled");
        Window window;
        window.clickWith(window.form.Button1, dir.file("three.CDF", kSample));
        window.form.ListView1->selectRow(0);
        DialogScript::cancel();
        click(window.form.Button2);
        CHECK(!fs::exists(dir.path("alpha.txt")));
        CHECK(window.reports.empty());
    }
    {
        check::Case named("extract with nothing selected");
        Window window;
        window.clickWith(window.form.Button1, dir.file("three.CDF", kSample));
        click(window.form.Button2);
        CHECK(DialogScript::shown().size() == 1);
        CHECK(window.reports.empty());
    }
}

// Replace, each case the entry, the replacement and what fails, then the report, the archive's
// bytes and whether the archive is still held; the replacement is never left open.
struct ReplaceCase {
    const char* name;
    int row; // -2: no archive opened; -1: one opened, no row selected
    At at;   // the replacement's
    Bytes replacement;
    std::function<void(FaultyHost&)> plant;
    const char* report; // null: none, and the bytes are in
    bool archiveOpen;
};

void replaces() {
    const auto failing = [](int code) {
        return
            [code](FaultyHost& host) { host.add(FaultyHost::fail(FaultyHost::Op::Write, code)); };
    };
    const std::vector<ReplaceCase> cases = {
        {"same size", 1, At::File, {'1', '2', '3', '4', '5', '6', '7'}, {}, nullptr, false},
        {"shorter", 1, At::File, {'x', 'y', 'z'}, {}, nullptr, false},
        {"empty", 1, At::File, {}, {}, nullptr, false},
        {"the last entry", 2, At::File, {'n', 'e', 'w'}, {}, nullptr, false},
        {"larger",
         1,
         At::File,
         {'1', '2', '3', '4', '5', '6', '7', '8'},
         {},
         "Replacement of 8 bytes does not fit the entry of 7 bytes.",
         true},
        {"missing replacement", 1, At::Missing, {}, {}, "File not found.", true},
        {"a folder", 1, At::Folder, {}, {}, "File access denied.", true},
        // Only read, a read-only replacement does; the failing host makes it so even for root.
        {"read-only replacement", 1, At::ReadOnly, {'r', 'o'}, {}, nullptr, false},
        {"no archive: the file is read first", -2, At::Missing, {}, {}, "File not found.", false},
        {"no archive, empty offset",
         -2,
         At::File,
         {'a'},
         {},
         "'' is not a valid integer value.",
         false},
        {"no row selected", -1, At::File, {'a'}, {}, "'' is not a valid integer value.", true},
        {"disk full", 1, At::File, {'x'}, failing(qb::io::DiskFull), "Disk full.", true},
        {"write error",
         1,
         At::File,
         {'x'},
         failing(FaultyHost::kDeviceError),
         "I/O error 1005.",
         true},
    };
    const std::int32_t offsets[] = {80, 85, 92};
    for (const ReplaceCase& c : cases) {
        check::Case named(c.name);
        Scratch dir;
        const std::string archive = dir.file("three.CDF", kSample);
        std::string replacement = dir.path("missing");
        if (c.at == At::Folder)
            replacement = dir.path("");
        else if (c.at != At::Missing)
            replacement = dir.file("replacement", c.replacement);
        Window window;
        TMainForm& form = window.form;
        if (c.row > -2)
            window.clickWith(form.Button1, archive);
        if (c.row >= 0)
            form.ListView1->selectRow(c.row);
        FaultyHost host;
        if (c.at == At::ReadOnly)
            host.add(FaultyHost::readOnly("replacement"));
        if (c.plant)
            c.plant(host);
        window.clickWith(form.Button3, replacement);
        CHECK_EQ(window.reports.size(), std::size_t(c.report ? 1 : 0));
        if (c.report && !window.reports.empty())
            CHECK_EQ(window.reports[0], std::string(c.report));
        Bytes expected = kSample;
        if (!c.report)
            std::copy(c.replacement.begin(), c.replacement.end(),
                      expected.begin() + offsets[c.row]);
        CHECK(dir.read("three.CDF") == expected);
        CHECK_EQ(form.ArchiveFile.isOpen(), c.archiveOpen);
        CHECK(!form.ReplacementFile.isOpen());
        if (c.report)
            continue;
        // The window stays as it was; a new Open lists the same table, and Extract gives back
        // what was written.
        CHECK_EQ(caption(form), std::string("Quellbrand [3 files]"));
        CHECK_EQ(listed(form), 3);
        CHECK_EQ(form.NameEdit->text(), std::string(c.row == 1 ? "beta.bin" : "gamma"));
        window.clickWith(form.Button1, archive);
        form.ListView1->selectRow(c.row);
        window.clickWith(form.Button2, dir.path("extracted"));
        const Bytes entry(kSample.begin() + offsets[c.row],
                          kSample.begin() + offsets[c.row] + (c.row == 1 ? 7 : 3));
        Bytes back = entry;
        std::copy(c.replacement.begin(), c.replacement.end(), back.begin());
        CHECK(dir.read("extracted") == back);
    }
}

// After a Replace the archive is closed: Extract does nothing at all, and Replace again reads
// its file, starting from the one chosen before, then finds the archive closed.
void afterAReplace() {
    Scratch dir;
    Window window;
    TMainForm& form = window.form;
    window.clickWith(form.Button1, dir.file("three.CDF", kSample));
    form.ListView1->selectRow(1);
    const std::string first = dir.file("first", {'o', 'n', 'e'});
    window.clickWith(form.Button3, first);
    CHECK(window.reports.empty());
    const std::size_t dialogs = DialogScript::shown().size();
    window.clickWith(form.Button2, dir.path("not-written"));
    CHECK_EQ(DialogScript::shown().size(), dialogs);
    DialogScript::reset();
    CHECK(!fs::exists(dir.path("not-written")));
    window.clickWith(form.Button3, dir.file("second", {'t', 'w', 'o'}));
    CHECK_EQ(window.reports.size(), std::size_t(1));
    if (!window.reports.empty())
        CHECK_EQ(window.reports[0], std::string("I/O error 103."));
    CHECK_EQ(DialogScript::shown().back().dialog, std::string("OpenDialog2"));
    CHECK_EQ(DialogScript::shown().back().fileName, first);
    Bytes expected = kSample;
    std::copy_n("one", 3, expected.begin() + 85);
    CHECK(dir.read("three.CDF") == expected);
}

// Extract's failures before the dialog are silent: no dialog, no file, no report.
void silentExtracts() {
    Bytes table;
    qb::appendRecord(table, "past", 70, 100);
    qb::appendRecord(table, "negative size", 0, -1);
    qb::appendRecord(table, "negative offset", -1, 1);
    struct SilentCase {
        const char* name;
        int row; // -2: no archive opened; -1: one opened, no row selected
        bool replacedFirst;
    };
    const std::vector<SilentCase> cases = {
        {"no archive opened", -2, false}, {"empty fields after an Open", -1, false},
        {"data past the end", 0, false},  {"negative size", 1, false},
        {"negative offset", 2, false},    {"archive closed by Replace", 0, true},
    };
    for (const SilentCase& c : cases) {
        check::Case named(c.name);
        Scratch dir;
        Window window;
        TMainForm& form = window.form;
        if (c.row > -2)
            window.clickWith(form.Button1, c.replacedFirst ? dir.file("three.CDF", kSample)
                                                           : dir.file("odd.CDF", raw(3, table)));
        if (c.row >= 0)
            form.ListView1->selectRow(c.row);
        if (c.replacedFirst)
            window.clickWith(form.Button3, dir.file("five", {'a', 'b', 'c', 'd', 'e'}));
        CHECK(window.reports.empty());
        const std::size_t dialogs = DialogScript::shown().size();
        window.clickWith(form.Button2, dir.path("never"));
        CHECK_EQ(DialogScript::shown().size(), dialogs);
        CHECK(!fs::exists(dir.path("never")));
        CHECK(window.reports.empty());
    }
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder))
        names.push_back(file.path().filename().string());
    return names;
}

// A failure after the user confirmed is reported, and leaves the file that stood there as it
// was and nothing beside it.
void failingExtracts() {
    using Op = FaultyHost::Op;
    struct FailingCase {
        const char* name;
        FaultyHost::Fault fault;
        const char* report;
    };
    const std::vector<FailingCase> cases = {
        {"disk full", FaultyHost::fail(Op::Write, qb::io::DiskFull), "Disk full."},
        {"write takes nothing", FaultyHost::cut(Op::Write, 0), "Disk full."},
        {"write error", FaultyHost::fail(Op::Write, FaultyHost::kDeviceError), "I/O error 1005."},
        {"sync fails", FaultyHost::fail(Op::Sync, FaultyHost::kDeviceError), "I/O error 1005."},
        {"naming fails", FaultyHost::fail(Op::Publish, qb::io::AccessDenied),
         "File access denied."},
        {"archive read fails", FaultyHost::fail(Op::Read, FaultyHost::kDeviceError),
         "I/O error 1005."},
        {"no temporary file", FaultyHost::fail(Op::CreateTemporary, qb::io::AccessDenied),
         "File access denied."},
        {"target unreadable", FaultyHost::fail(Op::InspectTarget, qb::io::AccessDenied),
         "File access denied."},
    };
    for (const FailingCase& c : cases) {
        check::Case named(c.name);
        Scratch dir;
        Scratch folder;
        const std::string target = folder.file("kept", {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'});
        Window window;
        window.clickWith(window.form.Button1, dir.file("three.CDF", kSample));
        window.form.ListView1->selectRow(1);
        FaultyHost host;
        host.add(c.fault);
        window.clickWith(window.form.Button2, target);
        CHECK_EQ(window.reports.size(), std::size_t(1));
        if (!window.reports.empty())
            CHECK_EQ(window.reports[0], std::string(c.report));
        CHECK(folder.read("kept") == (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
        CHECK(filesIn(folder.path("")) == std::vector<std::string>{"kept"});
    }
}

// The name the save dialog suggests: the entry's, made into one plain file name.
void suggestedNames() {
    const char* const cases[][2] = {
        {"../../x", ".._.._x"},
        {"a/b", "a_b"},
        {"C:boot", "C_boot"},
        {"con?.txt", "con_.txt"},
        {"..", "_"},
        {"~root", "_root"},
        {"~/x", "__x"},
        {"a~b", "a~b"},
        {"twelve.chars", "twelve.chars"},
        {"", ""},
    };
    for (const auto& [name, suggested] : cases) {
        check::Case named(name);
        Scratch dir;
        Window window;
        window.clickWith(window.form.Button1,
                         dir.file("named.CDF", qb::buildArchive({{name, {'x'}}})));
        window.form.ListView1->selectRow(0);
        DialogScript::cancel();
        click(window.form.Button2);
        CHECK_EQ(DialogScript::shown().back().fileName, std::string(suggested));
    }
}

Bytes numbered(int count) {
    Bytes table;
    for (int i = 0; i < count; ++i)
        qb::appendRecord(table, "e" + std::to_string(i), 0, 0);
    return raw(count, table);
}

// The table is read ahead 64 KiB at a time; as the third of those reads begins, some thousands
// of rows in, action is queued, and runs from the load's own dispatch of the waiting events.
void duringTheLoad(FaultyHost& host, TMainForm& form, std::function<void()> action) {
    host.add(FaultyHost::meanwhile(FaultyHost::Op::Read, "many.CDF", [&form, action] {
                 form.queueCall(action);
                 // The load dispatches once a millisecond has passed since it last did.
                 std::this_thread::sleep_for(std::chrono::milliseconds(3));
             }).after(2));
}

// While a table loads the window answers: a row can be selected and fills the fields, but the
// commands are greyed and a click on them starts nothing, and a close ends the load with the
// bar drawn at the rows listed.
void duringALoad() {
    constexpr int kCount = 40000;
    check::Case named("a load met half-way");
    Scratch dir;
    const std::string path = dir.file("many.CDF", numbered(kCount));
    FaultyHost host;
    Window window;
    TMainForm& form = window.form;
    form.show();
    bool ran = false, greyed = false, selected = false, noDialog = false;
    duringTheLoad(host, form, [&] {
        ran = true;
        greyed = !enabled(form.Button1) && !enabled(form.Button2) && !enabled(form.Button3);
        form.ListView1->handOverRows();
        form.ListView1->selectRow(3);
        selected = form.NameEdit->text() == "e3" && form.OffsetEdit->text() == "0";
        // Answered, so that a click that did start a command ends at its dialog.
        const std::size_t dialogs = DialogScript::shown().size();
        for (int i = 0; i < 3; ++i)
            DialogScript::cancel();
        personClicks(form.Button2);
        personClicks(form.Button1);
        personClicks(form.Button3);
        noDialog = DialogScript::shown().size() == dialogs;
        DialogScript::reset();
        askClose(form);
    });
    window.clickWith(form.Button1, path);
    CHECK(ran);
    CHECK(greyed);
    CHECK(selected);
    CHECK(noDialog);
    const int rows = listed(form);
    CHECK(rows > 3000 && rows < kCount);
    CHECK_EQ(form.ProgressBar1->position(), rows);
    CHECK_EQ(barPosition(form), rows);
    CHECK_EQ(caption(form), "Quellbrand [" + std::to_string(kCount) + " files]");
    CHECK(window.reports.empty());
    settle();
    CHECK(!visible(form));
    CHECK(enabled(form.Button1) && enabled(form.Button2) && enabled(form.Button3));
}

// A dropped file opens as one chosen in the Open dialog: the same caption, rows, fields, bar,
// report and next dialog's start; anything but one file is refused and changes nothing, and so
// is a drop while a load runs.
struct Seen {
    std::string caption;
    int rows;
    int position;
    std::string name;
    std::string nextOpen;
    std::vector<std::string> reports;
    bool operator==(const Seen& other) const {
        return caption == other.caption && rows == other.rows && position == other.position &&
               name == other.name && nextOpen == other.nextOpen && reports == other.reports;
    }
};
Seen seen(Window& window) {
    TMainForm& form = window.form;
    form.ListView1->handOverRows();
    return {caption(form),
            listed(form),
            barPosition(form),
            form.NameEdit->text(),
            form.OpenDialog1->fileName(),
            window.reports};
}

void drops() {
    Scratch dir;
    const std::string sample = dir.file("dropped.CDF", kSample);
    const std::string cut = dir.file("cut.CDF", raw(5, twoAndAHalf()));
    struct DropCase {
        const char* name;
        std::vector<std::string> paths;
        bool taken;
    };
    const std::vector<DropCase> cases = {
        {"the sample", {sample}, true},
        {"table cut off", {cut}, true},
        {"no such file", {dir.path("missing.CDF")}, true},
        {"two files", {sample, cut}, false},
    };
    for (const DropCase& c : cases) {
        check::Case named(c.name);
        Seen byDialog;
        {
            Window window;
            showForInput(window.form);
            window.clickWith(window.form.Button1, c.paths.front());
            byDialog = seen(window);
        }
        Window window;
        showForInput(window.form);
        window.clickWith(window.form.Button1, dir.file("before.CDF", raw(0, {})));
        const Seen before = seen(window);
        dropFiles(window.form, c.paths);
        settle();
        CHECK(seen(window) == (c.taken ? byDialog : before));
    }
    {
        check::Case named("during a load");
        const std::string path = dir.file("many.CDF", numbered(20000));
        FaultyHost host;
        Window window;
        showForInput(window.form);
        bool ran = false;
        duringTheLoad(host, window.form, [&] {
            ran = true;
            dropFiles(window.form, {sample});
        });
        window.clickWith(window.form.Button1, path);
        settle();
        CHECK(ran);
        CHECK_EQ(listed(window.form), 20000);
        CHECK_EQ(caption(window.form), std::string("Quellbrand [20000 files]"));
        CHECK(window.reports.empty());
        // Afterwards a drop is taken again.
        dropFiles(window.form, {sample});
        settle();
        CHECK_EQ(caption(window.form), std::string("Quellbrand [3 files]"));
    }
}

// Extract and Replace copying for long: the wait cursor over the window, the bar counting the
// bytes, a click, a key and a drop meanwhile starting nothing then or afterwards, and a close
// asked for meanwhile taking effect once the command has ended; the bar then stands where it
// stood and the cursor is the window's own.
void longCopies() {
    // Larger than a piece of the plain copy, so that either way of copying tells its progress
    // several times.
    constexpr int kEntrySize = 4 * 1024 * 1024;
    constexpr std::size_t kPiece = 256 * 1024;
    struct LongCase {
        const char* name;
        bool replace;
        const char* report; // null: none, and the copy is complete
    };
    const std::vector<LongCase> cases = {
        {"Extract", false, nullptr},
        {"Replace", true, nullptr},
        {"Replace undone", true, "Disk full."},
    };
    TLongWork::setGraceMs(0);
    for (const LongCase& c : cases) {
        check::Case named(c.name);
        Scratch dir;
        const std::string archive =
            dir.file("long.CDF", qb::buildArchive({{"big", Bytes(kEntrySize, 'o')}}));
        const Bytes before = dir.read("long.CDF");
        const std::string replacement = dir.file("long-replacement", Bytes(kEntrySize, 'n'));
        const std::string dropped = dir.file("dropped.CDF", kSample);
        FaultyHost host;
        Window window;
        TMainForm& form = window.form;
        form.show();
        window.clickWith(form.Button1, archive);
        form.ListView1->selectRow(0);
        form.ProgressBar1->setMax(50);
        form.ProgressBar1->setPosition(20);
        bool looked = false;
        std::size_t dialogs = 0;
        // Extract writes only the file it saves, named as the target on Linux but a temporary
        // one beside it on Windows, which cannot make a file without a name.
        // Replace writes the archive itself, and first ARCHIVE.undo beside it.
        const std::string written = c.replace ? "long.CDF" : dir.name();
        const auto onWritten = [&](const FaultyHost::Fault& fault) {
            return c.replace ? fault.onFile(written) : fault;
        };
        // What the bar shows as the ninth write begins: eight of them done, each a piece the
        // host copied. The Windows host has no copy between files: there Extract's one
        // declined call to it counts as a write too, and the plain copy then goes in pieces of
        // 1 MiB of four writes each, the bar moving at the end of each.
#if defined(_WIN32)
        const int shown = c.replace ? 8 * int(kPiece) : 1024 * 1024;
#else
        const int shown = 8 * int(kPiece);
#endif
        host.add(onWritten(FaultyHost::meanwhile(FaultyHost::Op::Write, written, [&] {
                               looked = true;
                               CHECK(waitCursor(form));
                               CHECK_EQ(form.ProgressBar1->max(), kEntrySize);
                               CHECK_EQ(form.ProgressBar1->position(), shown);
                               dialogs = DialogScript::shown().size();
                               DialogScript::cancel();
                               DialogScript::cancel();
                               clickAndKey(form);
                               dropFiles(form, {dropped});
                               askClose(form);
                               CHECK(visible(form));
                           }).after(8)));
        if (c.report)
            host.add(FaultyHost::fail(FaultyHost::Op::Write, qb::io::DiskFull)
                         .onFile("long.CDF")
                         .after(12)
                         .once());
        // After the others: it ends the search.
        host.add(FaultyHost::cut(FaultyHost::Op::Write, kPiece));
        window.clickWith(c.replace ? form.Button3 : form.Button2,
                         c.replace ? replacement : dir.path("long-extracted"));
        CHECK(looked);
        CHECK_EQ(window.reports.size(), std::size_t(c.report ? 1 : 0));
        if (c.report && !window.reports.empty())
            CHECK_EQ(window.reports[0], std::string(c.report));
        if (!c.replace)
            CHECK(dir.read("long-extracted") == Bytes(kEntrySize, 'o'));
        else if (c.report)
            CHECK(dir.read("long.CDF") == before);
        else {
            Bytes expected(before.begin(), before.begin() + 40);
            expected.resize(40 + kEntrySize, 'n');
            CHECK(dir.read("long.CDF") == expected);
        }
        CHECK_EQ(form.ProgressBar1->max(), 50);
        CHECK_EQ(form.ProgressBar1->position(), 20);
        CHECK_EQ(barPosition(form), 20);
        CHECK(!waitCursor(form));
        CHECK(visible(form));
        settle();
        CHECK_EQ(DialogScript::shown().size(), dialogs);
        CHECK_EQ(caption(form), std::string("Quellbrand [1 files]"));
        CHECK(!visible(form));
    }
    TLongWork::setGraceMs(500);
}

// A caption edited in place is kept aside: the list and the fields show it, the archive is not
// changed, and a new Open shows the name from the file again. Escape drops the edit, and an
// edit in which nothing was typed leaves the raw name, control character and all.
void captionEdits() {
    enum class End { Return, Escape, FocusAway };
    struct EditCase {
        const char* name;
        const char* typed; // null: nothing
        End end;
        const char* kept; // null: the raw name
    };
    const std::vector<EditCase> cases = {
        {"Return", "renamed", End::Return, "renamed"},
        {"Escape", "renamed", End::Escape, nullptr},
        {"leaving the editor", "renamed", End::FocusAway, "renamed"},
        {"Return with nothing typed", nullptr, End::Return, nullptr},
        {"leaving with nothing typed", nullptr, End::FocusAway, nullptr},
    };
    const std::string rawName("a\x01"
                              "b",
                              3);
    Bytes table;
    qb::appendRecord(table, rawName, 0, 0);
    qb::appendRecord(table, "other", 0, 0);
    for (const EditCase& c : cases) {
        check::Case named(c.name);
        Scratch dir;
        const std::string path = dir.file("edit.CDF", raw(2, table));
        const Bytes before = dir.read("edit.CDF");
        Window window;
        TMainForm& form = window.form;
        showForInput(form);
        window.clickWith(form.Button1, path);
        form.ListView1->selectRow(0);
        form.ListView1->editCaption(0);
        settle();
        CHECK(editing(form));
        if (!editing(form))
            continue;
        // The editor starts with the caption as the row shows it.
        CHECK_EQ(editorText(form), std::string("a?b"));
        if (c.typed)
            typeIntoEditor(form, c.typed);
        if (c.end == End::FocusAway)
            focusAway(form);
        else
            pressInEditor(form, c.end == End::Escape);
        settle();
        CHECK(!editing(form));
        form.ListView1->selectRow(1);
        form.ListView1->selectRow(0);
        const std::string shown = c.kept ? std::string(c.kept) : rawName;
        CHECK_EQ(form.NameEdit->text(), shown);
        CHECK_EQ(form.ListView1->item(0).caption(), shown);
        CHECK(dir.read("edit.CDF") == before);
        window.clickWith(form.Button1, path);
        CHECK_EQ(form.ListView1->item(0).caption(), rawName);
    }
#if defined(QUELLBRAND_TOOLKIT_WIN32)
    // Windows, unlike Wine, hands back the editor's text when Return ends an edit in which
    // nothing was typed: the end of an edit told as Windows tells it.
    struct Told {
        const char* name;
        const wchar_t* text;
        std::string kept;
    };
    const Told ends[] = {{"nothing typed, as Windows tells it", L"a?b", rawName},
                         {"a name typed, as Windows tells it", L"typed", "typed"}};
    for (const auto& [name, text, kept] : ends) {
        check::Case named(name);
        Scratch dir;
        Window window;
        TMainForm& form = window.form;
        window.clickWith(form.Button1, dir.file("edit.CDF", raw(2, table)));
        std::wstring handed = text;
        NMLVDISPINFOW info{};
        info.hdr.hwndFrom = form.ListView1->handle();
        info.hdr.code = LVN_ENDLABELEDITW;
        info.item.iItem = 0;
        info.item.mask = LVIF_TEXT;
        info.item.pszText = handed.data();
        SendMessageW(form.handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
        CHECK_EQ(form.ListView1->item(0).caption(), kept);
    }
#endif
}

#if defined(QUELLBRAND_TOOLKIT_WIN32)
// The window's layout is handed to the controls only where it changes: at every dpi the form
// is moved to, each control sits where its rect at that dpi puts it (a field inside the frame
// the form draws), with the font made for that dpi, and the columns share the list's width.
void layoutAtEachDpi() {
    Window window;
    TMainForm& form = window.form;
    for (const int dpi : {144, 96, 120, 96}) {
        check::Case named("the layout at " + std::to_string(dpi) + " dpi");
        RECT frame;
        GetWindowRect(form.handle(), &frame);
        SendMessageW(form.handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&frame));
        CHECK_EQ(form.dpi(), dpi);
        for (TControl* control : form.controls()) {
            if (!control->handle())
                continue;
            const RECT r = control->logicalRect();
            const int inset = dynamic_cast<TEdit*>(control) ? 1 : 0;
            RECT placed;
            GetWindowRect(control->handle(), &placed);
            MapWindowPoints(nullptr, form.handle(), reinterpret_cast<POINT*>(&placed), 2);
            CHECK_EQ(placed.left, form.scaled(r.left) + inset);
            CHECK_EQ(placed.top, form.scaled(r.top) + inset);
            CHECK_EQ(placed.right, form.scaled(r.right) - inset);
            CHECK_EQ(placed.bottom, form.scaled(r.bottom) - inset);
            if (control->role() == TRole::Text || control->role() == TRole::Button)
                CHECK(reinterpret_cast<HFONT>(SendMessageW(control->handle(), WM_GETFONT, 0, 0)) ==
                      form.font(control->role()));
        }
        RECT client;
        GetClientRect(form.ListView1->handle(), &client);
        int columns = 0;
        for (int c = 0; c < 3; ++c)
            columns += ListView_GetColumnWidth(form.ListView1->handle(), c);
        CHECK_EQ(columns, client.right - client.left);
    }
}

// The first frame is the whole window drawn once: the form and each of its windows get one
// WM_PAINT from the show to the end of what it queued, none a second.
std::map<HWND, int>* paints = nullptr;
LRESULT CALLBACK countSent(int code, WPARAM w, LPARAM l) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(l);
    if (code == HC_ACTION && paints && sent->message == WM_PAINT)
        ++(*paints)[sent->hwnd];
    return CallNextHookEx(nullptr, code, w, l);
}
LRESULT CALLBACK countQueued(int code, WPARAM w, LPARAM l) {
    const auto* queued = reinterpret_cast<const MSG*>(l);
    if (code == HC_ACTION && w == PM_REMOVE && paints && queued->message == WM_PAINT)
        ++(*paints)[queued->hwnd];
    return CallNextHookEx(nullptr, code, w, l);
}
void firstFramePaintedOnce() {
    check::Case named("the first frame painted once");
    Window window;
    TMainForm& form = window.form;
    std::map<HWND, int> counted;
    paints = &counted;
    HHOOK sent = SetWindowsHookExW(WH_CALLWNDPROC, countSent, nullptr, GetCurrentThreadId());
    HHOOK queued = SetWindowsHookExW(WH_GETMESSAGE, countQueued, nullptr, GetCurrentThreadId());
    form.show();
    settle();
    UnhookWindowsHookEx(sent);
    UnhookWindowsHookEx(queued);
    paints = nullptr;
    std::vector<HWND> windows{form.handle()};
    EnumChildWindows(
        form.handle(),
        [](HWND child, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    // The form, the list and its header, three fields, three buttons and the bar.
    CHECK_EQ(windows.size(), std::size_t(10));
    for (HWND shown : windows)
        CHECK_EQ(counted[shown], 1);
    ShowWindow(form.handle(), SW_HIDE);
}
#endif

#if !defined(QUELLBRAND_TOOLKIT_WIN32)
// The program's start prepares its faces beside the toolkit's own start: the window still draws
// the face it brings, where it is installed.
void faces() {
    check::Case named("faces after the start");
    if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        return;
    Window window;
    CHECK_EQ(QFontInfo(window.form.font()).family().toStdString(), std::string("Tahoma"));
    CHECK_EQ(QFontInfo(window.form.ListView1->font()).family().toStdString(),
             std::string("Tahoma"));
    CHECK(QFontInfo(window.form.font()).bold());
}
#endif

} // namespace

int main(int /*argc*/, char* argv[]) {
    Application().initialize(argv[0]);
    setUpApplication();
#if !defined(QUELLBRAND_TOOLKIT_WIN32)
    faces();
#else
    layoutAtEachDpi();
    firstFramePaintedOnce();
#endif
    opens();
    rowsAndFields();
    namesAndNumbers();
    openAgain();
    extracts();
    replaces();
    afterAReplace();
    silentExtracts();
    failingExtracts();
    suggestedNames();
    duringALoad();
    drops();
    longCopies();
    captionEdits();
    Application().finish();
    return check::result();
}
