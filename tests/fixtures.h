#pragma once
// What the tests share: archives made in code, files in a temporary folder, and a main window
// whose dialogs and failure report answer to the test.

#include "app/Main.h"
#include "archive/cdf_build.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace fixtures {

QByteArray toBytes(const std::vector<std::uint8_t>& bytes);
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
bool runningAsRoot();

// A temporary folder of the test's own, removed with everything in it.
class Scratch {
public:
    // A name holding prefix, in the system's temporary folder; the program's name by default.
    explicit Scratch(const QString& prefix = {});

    QString path() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Writes the file name in the folder and returns its path.
    QString file(const QString& name, const QByteArray& bytes) const;
    // The files in the folder, hidden ones too, in name order.
    QStringList files() const;

private:
    QTemporaryDir m_dir;
};

// Three entries with distinct data: "alpha.txt" (5 bytes), "beta.bin" (7), "gamma" (3).
std::vector<qb::NewEntry> threeEntries();

// A header of count records followed by the given raw table bytes.
QByteArray rawArchive(std::int32_t count, const std::vector<std::uint8_t>& table);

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

    const std::vector<Report>& reports() const { return m_reports; }
    QStringList reportTexts() const;

private:
    std::unique_ptr<TMainForm> m_form;
    std::vector<Report> m_reports;
};

// The next real file dialog shown gets the path typed into its name field, then Return.
void typeIntoNextDialog(const QString& path);

} // namespace fixtures
