#include "toolkit/application.h"

#include <QApplication>

TApplication& TApplication::instance() {
    static TApplication application;
    return application;
}

void TApplication::setIcon(const QIcon& icon) {
    QApplication::setWindowIcon(icon);
}

void TApplication::formCreated(QWidget* form) {
    if (!m_mainForm)
        m_mainForm = form;
}

void TApplication::processMessages() {
    // Events posted inside the program cost little to deliver, so they go at every call. Asking
    // the window system and the timers for theirs costs a call into the kernel, which a loop
    // that dispatches once per entry of a long table would pay a million times: that is done
    // at most once a millisecond, far below what a person can notice.
    QCoreApplication::sendPostedEvents();
    if (m_sinceDispatch.isValid() && m_sinceDispatch.nsecsElapsed() < kDispatchEveryNs)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_sinceDispatch.start();
}

void TApplication::handleException(const std::exception& failure) {
    if (m_onException)
        m_onException(failure);
}
