// The window's behaviour, one table of cases for every toolkit backend: the real TMainForm and
// its handlers, driven through the toolkit's interface, the dialogs' script and the recorded
// failure report, and looked at through the controls themselves (on Win32, their own messages).

#include "check.h"

#include "app/Main.h"
#include "app/failure_report.h"
#include "app/start_up.h"
#include "archive/cdf_build.h"
#include "toolkit/application.h"
#include "toolkit/dialog_script.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(QUELLBRAND_TOOLKIT_WIN32)
#include <commctrl.h>
#else
#include <QFile>
#include <QFontInfo>
#endif

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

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
struct OpenCase {
    const char* name;
    Bytes archive; // empty: the file does not exist
    const char* caption;
    int rows;
    int position;
    const char* report; // null: none
};

void opens() {
    const std::vector<OpenCase> cases = {
        {"the sample", kSample, "Quellbrand [3 files]", 3, 3, nullptr},
        {"table cut off", raw(5, twoAndAHalf()), "Quellbrand [5 files]", 2, 2,
         "Read beyond end of file."},
        {"huge count", raw(2147483647, twoAndAHalf()), "Quellbrand [2147483647 files]", 2, 2,
         "Read beyond end of file."},
        {"header cut off", Bytes(15, 0), "Quellbrand", 0, 0, "Read beyond end of file."},
        {"negative count", raw(-3, twoAndAHalf()), "Quellbrand [-3 files]", 0, 0,
         "TProgressBar property out of range."},
        {"missing file", {}, "Quellbrand", 0, 0, "File not found."},
    };
    for (const OpenCase& c : cases) {
        check::Case named(c.name);
        Scratch dir;
        const std::string path =
            c.archive.empty() ? dir.path("missing.CDF") : dir.file("archive.CDF", c.archive);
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
        CHECK(window.form.Button1->isEnabled());
    }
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

// Extract and Replace: the bytes that reach the file, and the one the dialog suggested.
void extractAndReplace() {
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
    {
        check::Case named("replace gamma");
        Window window;
        const std::string archive = dir.file("three.CDF", kSample);
        window.clickWith(window.form.Button1, archive);
        window.form.ListView1->selectRow(2);
        window.clickWith(window.form.Button3, dir.file("new.bin", {'n', 'e', 'w'}));
        CHECK(window.reports.empty());
        Bytes expected = kSample;
        expected[92] = 'n';
        expected[93] = 'e';
        expected[94] = 'w';
        CHECK(dir.read("three.CDF") == expected);
    }
    {
        check::Case named("replace with a missing file");
        Window window;
        window.clickWith(window.form.Button1, dir.file("three.CDF", kSample));
        window.form.ListView1->selectRow(2);
        window.clickWith(window.form.Button3, dir.path("none.bin"));
        CHECK_EQ(window.reports.size(), std::size_t(1));
        if (!window.reports.empty())
            CHECK_EQ(window.reports[0], std::string("File not found."));
        CHECK(dir.read("three.CDF") == kSample);
    }
}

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
#endif
    opens();
    rowsAndFields();
    extractAndReplace();
    Application().finish();
    return check::result();
}
