#pragma once
// The Qt backend's open-file and save-file dialogs and their script (see toolkit/dialogs.h).

#include "toolkit/dialog_script.h"
#include <QMargins>

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

class TFileDialog : public QObject {
    Q_OBJECT
public:
    enum class Kind { Open, Save };

    TFileDialog(Kind kind, QWidget* owner);

    // The name by which the script and its record know the dialog.
    void setName(const std::string& name) { setObjectName(QString::fromStdString(name)); }
    // Filters as "Description|pattern|Description|pattern..."; the first one is selected.
    void setFilter(const std::string& filter) { m_filter = QString::fromStdString(filter); }
    // Preset before, and the chosen full path after, a confirmed execute().
    void setFileName(const std::string& fileName) { m_fileName = fileName; }
    const std::string& fileName() const { return m_fileName; }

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
    std::string m_fileName;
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
