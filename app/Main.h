#pragma once
// The main window: the entry table, the current entry's fields and the three commands.

#include "archive/change_lock.h"
#include "archive/checked_file.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/list_view.h"

#include <string>

class TMainForm : public TForm {
public:
    TMainForm();

    TOpenDialog* OpenDialog1;
    TSaveDialog* SaveDialog1;
    TOpenDialog* OpenDialog2;
    TGroupBox* TableBox;
    TListView* ListView1;
    TGroupBox* ActionBox;
    TEdit* NameEdit;
    TEdit* SizeEdit;
    TEdit* OffsetEdit;
    TButton* Button1;
    TButton* Button2;
    TButton* Button3;
    TProgressBar* ProgressBar1;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void ListView1SelectItem(TObject* Sender, TListItem Item, bool Selected);

    // Open from its second step on, as if path had been chosen in OpenDialog1: for the archive
    // the desktop hands over on the command line or drops on the window.
    void openArchive(const std::string& path);

    // The command state, for the program's whole life.
    qb::CheckedFile ArchiveFile;
    qb::CheckedFile ReplacementFile;
    // What Open found, and the row the fields show, for Replace to find them unchanged.
    qb::ArchiveSeen OpenedArchive;
    int FieldsRow = -1;

private:
    void createControls();
    // Open's first step: the window as before any archive.
    void resetWindow();
    void setLoading(bool loading);

    bool m_closing = false;
};
