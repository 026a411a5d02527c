#pragma once
// A main window for the tests, whose dialogs and failure report answer to the test.

#include "fixtures.h"
#include "toolkit_text.h"

#include "app/Main.h"

#include <memory>
#include <vector>

namespace fixtures {

struct Report {
    QString caption;
    QString text;
};

// A main window for one test: dialogs take scripted answers, reports are recorded.
class Window {
public:
    Window();
    ~Window();

    TMainForm& form() { return *m_form; }
    TMainForm* operator->() { return m_form.get(); }

    // Clicks a button with the next dialog answered by path (or cancelled when null).
    void clickWith(TButton* button, const QString& path);
    void open(const QString& path) { clickWith(m_form->Button1, path); }
    void select(int row);
    // Opens the archive at path and selects a row.
    void openAt(const QString& path, int row) {
        open(path);
        select(row);
    }
    QStringList row(int index) const;
    // Writes the sample archive afresh at path, opens it and selects entry.
    void openSample(const QString& path, const SampleEntry& entry);

    const std::vector<Report>& reports() const { return m_reports; }
    QStringList reportTexts() const;

private:
    std::unique_ptr<TMainForm> m_form;
    std::vector<Report> m_reports;
};

// The next real file dialog shown gets the path typed into its name field, then Return.
void typeIntoNextDialog(const QString& path);

} // namespace fixtures
