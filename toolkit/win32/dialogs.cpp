#include "toolkit/dialogs.h"

#include <commdlg.h>

#include <stdexcept>
#include <vector>

namespace {
using ShowFileDialog = BOOL(WINAPI*)(OPENFILENAMEW*);

// The common dialogs' DLL is loaded at the first dialog, not with the program: under Wine it and
// what it brings (the printing DLLs) took a quarter of the start-up's time beyond a bare window.
// From the system folder only, never the working folder.
ShowFileDialog fileDialog(bool open) {
    static const HMODULE dialogs =
        LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const FARPROC found =
        dialogs ? GetProcAddress(dialogs, open ? "GetOpenFileNameW" : "GetSaveFileNameW") : nullptr;
    if (!found)
        throw std::runtime_error("Cannot show the file dialog");
    return reinterpret_cast<ShowFileDialog>(reinterpret_cast<void*>(found));
}
} // namespace

TFileDialog::TFileDialog(Kind kind, TForm* owner) : m_kind(kind), m_owner(owner) {
    owner->adoptObject(this);
}

bool TFileDialog::execute() {
    if (auto scripted = DialogScript::takeNext(m_name, m_fileName)) {
        if (!*scripted)
            return false;
        m_fileName = **scripted;
        return true;
    }
    return show();
}

std::wstring TFileDialog::filterText(const std::string& filter) {
    if (filter.empty())
        return {};
    std::wstring text = tkwin::wide(filter);
    for (wchar_t& c : text)
        if (c == L'|')
            c = L'\0';
    text.push_back(L'\0');
    text.push_back(L'\0');
    return text;
}

bool TFileDialog::show() {
    // Room for a long path: the dialog refuses a name longer than the buffer.
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring preset = tkwin::wide(m_fileName);
    preset.copy(file.data(), std::min(preset.size(), file.size() - 1));
    const std::wstring filter = filterText(m_filter);

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_owner ? m_owner->handle() : nullptr;
    dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = m_folder.empty() ? nullptr : m_folder.c_str();
    // A typed name of a missing file is accepted, and an existing one is not asked about: what
    // follows opens it, or replaces it, and reports what fails.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;

    const ShowFileDialog showDialog = fileDialog(m_kind == Kind::Open);
    Application().modalBegins();
    const BOOL confirmed = showDialog(&dialog);
    Application().modalEnds();
    if (!confirmed)
        return false;
    const std::wstring chosen(file.data());
    m_fileName = tkwin::utf8(chosen);
    const std::size_t slash = chosen.find_last_of(L"\\/");
    m_folder = slash == std::wstring::npos ? std::wstring() : chosen.substr(0, slash);
    return true;
}
