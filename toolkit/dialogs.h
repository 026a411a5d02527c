#pragma once
// Open-file and save-file dialogs that remember the path chosen the time before, and a script
// that lets tests answer them in place of a user.

#include <QList>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

class TFileDialog : public QObject {
    Q_OBJECT
public:
    enum class Kind { Open, Save };

    TFileDialog(Kind kind, QWidget* owner);

    // Filters as "Description|pattern|Description|pattern..."; the first one is selected.
    void setFilter(const QString& filter) { m_filter = filter; }
    // Preset before, and the chosen full path after, a confirmed execute().
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    const QString& fileName() const { return m_fileName; }

    // Shows the dialog modally; true when the user confirmed a file.
    bool execute();

    // The Qt dialog's name filters for a filter text, matched whatever the letter case.
    static QStringList nameFilters(const QString& filter);
    // The dialog's first size: roomy, but with its frame within the available area.
    static QSize firstSize(const QRect& available, const QMargins& frame);
    // Where its frame goes: centred on the owner's frame, moved in where that would reach past
    // the available area.
    static QPoint placed(const QRect& available, const QRect& owner, const QSize& frame);

private:
    bool show();

    Kind m_kind;
    QWidget* m_owner;
    QString m_filter;
    QString m_fileName;
    QString m_folder;
};

class TOpenDialog : public TFileDialog {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget* owner) : TFileDialog(Kind::Open, owner) {}
};

class TSaveDialog : public TFileDialog {
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* owner) : TFileDialog(Kind::Save, owner) {}
};

// While answers are queued, each file dialog takes the next one instead of showing itself, and
// records what it would have shown.
namespace DialogScript {
struct Shown {
    QString dialog;   // the dialog's object name
    QString fileName; // the file name it was preset with
};
// onShown runs when the dialog would be on screen, before it gives its answer.
void answer(const QString& path, std::function<void()> onShown = {});
void cancel();
bool pending();
const QList<Shown>& shown();
void reset();
// Used by the dialogs.
std::optional<std::optional<QString>> takeNext(const QString& dialog, const QString& preset);
} // namespace DialogScript
