/*
 * Runs the file dialogs, taking a scripted answer when one is queued and showing Qt's dialog
 * otherwise. Either way a confirmed path ends in m_fileName, which also presets the next run; a
 * cancelled run leaves it as it was.
 */
#include "toolkit/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QQueue>

namespace DialogScript {
namespace {
struct Answer {
    std::optional<QString> path;
    std::function<void()> onShown;
};
QQueue<Answer>& answers() {
    static QQueue<Answer> queue;
    return queue;
}
QList<Shown>& record() {
    static QList<Shown> list;
    return list;
}
} // namespace

void answer(const QString& path, std::function<void()> onShown) {
    answers().enqueue({path, std::move(onShown)});
}
void cancel() {
    answers().enqueue({std::nullopt, {}});
}
bool pending() {
    return !answers().isEmpty();
}
const QList<Shown>& shown() {
    return record();
}
void reset() {
    answers().clear();
    record().clear();
}

// The outer optional tells whether a script answered at all, the inner one whether it gave a path
// or cancelled.
std::optional<std::optional<QString>> takeNext(const QString& dialog, const QString& preset) {
    if (answers().isEmpty())
        return std::nullopt;
    record().append({dialog, preset});
    // The answer leaves the queue before its callback runs, so the callback can change the queue.
    const Answer next = answers().dequeue();
    if (next.onShown)
        next.onShown();
    return next.path;
}
} // namespace DialogScript

TFileDialog::TFileDialog(Kind kind, QWidget* owner)
    : QObject(owner), m_kind(kind), m_owner(owner) {}

bool TFileDialog::execute() {
    if (auto scripted = DialogScript::takeNext(objectName(), m_fileName)) {
        if (!*scripted)
            return false;
        // A scripted path is taken as it stands, and m_folder keeps the folder of the last dialog
        // really shown.
        m_fileName = **scripted;
        return true;
    }
    return show();
}

QStringList TFileDialog::nameFilters(const QString& filter) {
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
    return out;
}

bool TFileDialog::show() {
    QFileDialog dialog(m_owner,
                       m_kind == Kind::Open ? QStringLiteral("Open") : QStringLiteral("Save As"));
    // Qt's own dialog everywhere: it matches patterns whatever the letter case and behaves the
    // same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (m_kind == Kind::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // A typed name of a missing file is accepted; opening it then fails.
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // An existing file is accepted here without a question.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    const QStringList filters = nameFilters(m_filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);

    // An absolute preset decides the folder itself; a bare name is looked for in the remembered
    // folder, or in the current one before any choice.
    const QFileInfo preset(m_fileName);
    if (!m_fileName.isEmpty() && preset.isAbsolute()) {
        dialog.setDirectory(preset.absolutePath());
        dialog.selectFile(preset.fileName());
    } else {
        dialog.setDirectory(m_folder.isEmpty() ? QDir::currentPath() : m_folder);
        if (!m_fileName.isEmpty())
            dialog.selectFile(m_fileName);
    }

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // Reached only on acceptance, so cancelling changes neither the name nor the remembered
    // folder.
    m_fileName = QDir::toNativeSeparators(dialog.selectedFiles().first());
    m_folder = QFileInfo(m_fileName).absolutePath();
    return true;
}
