#include "toolkit/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QTreeView>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {
// Wide enough for the name, size, type and date columns of a folder, all readable.
constexpr QSize kFirstSize(760, 460);

// What Qt's dialog remembers (its history of folders, the last one, its view and column widths),
// kept for the run only. Qt keeps it in the user's QtProject.conf, and so from one run to the
// next, and reads it from there; this program keeps nothing between runs. The user's Qt settings
// are pointed at a folder inside a device, which no one, root included, can make, so the dialog
// neither reads them nor leaves any, and each dialog hands its state to the next here instead.
// (On Windows Qt keeps them in the registry, which no path moves.)
QByteArray& stateForTheRun() {
    static QByteArray state = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStringLiteral("/dev/null/settings"));
        return QByteArray();
    }();
    return state;
}
} // namespace

QSize TFileDialog::firstSize(const QRect& available, const QMargins& frame) {
    return kFirstSize.boundedTo(available.size().shrunkBy(frame)).expandedTo(QSize(0, 0));
}

QPoint TFileDialog::placed(const QRect& available, const QRect& owner, const QSize& frame) {
    const QPoint centred = owner.center() - QPoint(frame.width() / 2, frame.height() / 2);
    const auto within = [](int position, int first, int length, int room) {
        return std::clamp(position, first, first + std::max(0, room - length));
    };
    return {within(centred.x(), available.left(), frame.width(), available.width()),
            within(centred.y(), available.top(), frame.height(), available.height())};
}

TFileDialog::TFileDialog(Kind kind, QWidget* owner)
    : QObject(owner), m_kind(kind), m_owner(owner) {}

bool TFileDialog::execute() {
    if (auto scripted = DialogScript::takeNext(objectName().toStdString(), m_fileName)) {
        if (!*scripted)
            return false;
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
    QByteArray& state = stateForTheRun();
    QFileDialog dialog(m_owner,
                       m_kind == Kind::Open ? QStringLiteral("Open") : QStringLiteral("Save As"));
    // Qt's own dialog everywhere: it matches patterns whatever the letter case and behaves the
    // same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!state.isEmpty())
        dialog.restoreState(state);
    if (m_kind == Kind::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // A typed name of a missing file is accepted; opening it then fails.
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    const QStringList filters = nameFilters(m_filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);

    const QString fileName = QFile::decodeName(QByteArray::fromStdString(m_fileName));
    const QFileInfo preset(fileName);
    if (!fileName.isEmpty() && preset.isAbsolute()) {
        dialog.setDirectory(preset.absolutePath());
        dialog.selectFile(preset.fileName());
    } else {
        dialog.setDirectory(m_folder.isEmpty() ? QDir::currentPath() : m_folder);
        if (!fileName.isEmpty())
            dialog.selectFile(fileName);
    }

    // The dialog will wear the frame its owner wears, and with it never reaches past the
    // screen's available area, even where its controls would rather be larger.
    QScreen* screen =
        m_owner && m_owner->screen() ? m_owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        const QMargins frame = m_owner && m_owner->windowHandle()
                                   ? m_owner->windowHandle()->frameMargins()
                                   : QMargins();
        const QSize room = available.size().shrunkBy(frame);
        dialog.setMinimumSize(dialog.minimumSizeHint().boundedTo(room));
        dialog.setMaximumSize(room);
        const QSize size = firstSize(available, frame);
        dialog.resize(size);
        const QRect owner = m_owner ? m_owner->frameGeometry() : available;
        dialog.move(placed(available, owner, size.grownBy(frame)));
    }

    // Every column as wide as its widest shown entry, the name taking what is left, so that no
    // size or date is cut.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }

    const bool confirmed = dialog.exec() == QDialog::Accepted;
    state = dialog.saveState();
    if (!confirmed || dialog.selectedFiles().isEmpty())
        return false;
    const QString chosen = QDir::toNativeSeparators(dialog.selectedFiles().first());
    // A path as the file layer opens it.
    m_fileName = QFile::encodeName(chosen).toStdString();
    m_folder = QFileInfo(chosen).absolutePath();
    return true;
}
