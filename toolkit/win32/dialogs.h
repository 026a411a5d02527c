#pragma once
// The Win32 backend's file dialogs (see toolkit/dialogs.h): GetOpenFileNameW and
// GetSaveFileNameW, with no overwrite prompt and no existence check.

#include "toolkit/dialog_script.h"
#include "toolkit/win32/controls.h"

#include <string>

class TFileDialog : public TObject {
public:
    enum class Kind { Open, Save };

    TFileDialog(Kind kind, TForm* owner);

    void setName(const std::string& name) { m_name = name; }
    void setFilter(const std::string& filter) { m_filter = filter; }
    void setFileName(const std::string& fileName) { m_fileName = fileName; }
    const std::string& fileName() const { return m_fileName; }

    bool execute();
    // The filter as the dialogs take it: each '|' a null, and a null more at the end.
    static std::wstring filterText(const std::string& filter);

private:
    bool show();

    Kind m_kind;
    TForm* m_owner;
    std::string m_name;
    std::string m_filter;
    std::string m_fileName;
    std::wstring m_folder;
};

class TOpenDialog : public TFileDialog {
public:
    explicit TOpenDialog(TForm* owner) : TFileDialog(Kind::Open, owner) {}
};

class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(TForm* owner) : TFileDialog(Kind::Save, owner) {}
};
