#include "toolkit/application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

TApplication TApplication::s_instance;

void TApplication::setIcon(const QIcon& icon) {
    QApplication::setWindowIcon(icon);
}

void TApplication::formCreated(QWidget* form) {
    if (!m_mainForm)
        m_mainForm = form;
}

void TApplication::dispatchWhenDue() {
    // A loop that dispatches once per entry of a long table calls here tens of millions of
    // times, nearly always with nothing waiting: a dispatch, or even a clock read, at every call
    // would cost more than the rest of the loop. So the clock is read only every so many calls,
    // that stride adapted so it is read some tens of microseconds apart, and a slow caller still
    // reads it at every call; once a millisecond has passed, everything waiting is dispatched.
    constexpr qint64 kReadClockEveryNs = 20000;
    constexpr int kLongestStride = 4096;
    if (!m_sinceClockRead.isValid()) {
        m_sinceClockRead.start();
        m_sinceDispatch.start();
        // Once the program is idle, the next caller may be a slow one: start it at every call.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
                m_clockReadEvery = 1;
                m_callsToClockRead = 0;
            });
    } else {
        const qint64 sinceRead = m_sinceClockRead.nsecsElapsed();
        m_sinceClockRead.start();
        if (sinceRead < kReadClockEveryNs / 2 && m_clockReadEvery < kLongestStride)
            m_clockReadEvery *= 2;
        else if (sinceRead > kReadClockEveryNs * 2 && m_clockReadEvery > 1)
            m_clockReadEvery /= 2;
    }
    m_callsToClockRead = m_clockReadEvery;
    if (m_sinceDispatch.nsecsElapsed() < kDispatchEveryNs)
        return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_sinceDispatch.start();
}

void TApplication::handleException(const std::exception& failure) {
    if (m_onException)
        m_onException(failure);
}
