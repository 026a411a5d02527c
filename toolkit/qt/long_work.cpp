#include "toolkit/long_work.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>

namespace {
int graceMs = 500;
// Often enough for a smooth bar and a window that never looks hung.
constexpr qint64 kDispatchEveryMs = 15;

bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::InputMethod:
    // A drop is input too: it would open an archive in the middle of the copy.
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}
} // namespace

void TLongWork::setGraceMs(int ms) {
    graceMs = ms;
}

TLongWork::TLongWork() {
    m_running.start();
}

TLongWork::~TLongWork() {
    if (!m_long)
        return;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
}

bool TLongWork::step() {
    if (!m_long) {
        if (m_running.elapsed() < graceMs)
            return false;
        m_long = true;
        qApp->installEventFilter(this);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_sinceDispatch.isValid() && m_sinceDispatch.elapsed() < kDispatchEveryMs) {
        return true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_sinceDispatch.start();
    return true;
}

bool TLongWork::eventFilter(QObject* watched, QEvent* event) {
    if (isInput(event->type()))
        return true;
    return QObject::eventFilter(watched, event);
}
