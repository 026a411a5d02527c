#include "toolkit/application.h"

#include <QCoreApplication>

TApplication& TApplication::instance() {
    static TApplication application;
    return application;
}

void TApplication::processMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::handleException(const std::exception& failure) {
    if (m_onException)
        m_onException(failure);
}
