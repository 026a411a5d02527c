#pragma once
// The application object: its title, the dispatch of waiting events, and the one place where a
// failure that leaves an event handler is caught and handed to the failure report.

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

using TObject = QObject;

class TApplication {
public:
    using ExceptionHandler = std::function<void(const std::exception&)>;

    // One object for the whole program, with no guard to test on each of a long loop's calls.
    static TApplication& instance() { return s_instance; }

    void setTitle(const QString& title) { m_title = title; }
    const QString& title() const { return m_title; }
    // The icon of every window of the program: forms, dialogs and message boxes.
    void setIcon(const QIcon& icon);

    // The first form created is the main window; message boxes belong to it.
    QWidget* mainForm() const { return m_mainForm; }
    void formCreated(QWidget* form);

    // Dispatches the events that are waiting, then returns. An event waits at most about a
    // millisecond for it, however often it is called.
    void processMessages() {
        if (--m_callsToClockRead > 0)
            return;
        dispatchWhenDue();
    }

    // Who shows a failure that leaves a handler.
    void setExceptionHandler(ExceptionHandler handler) { m_onException = std::move(handler); }
    void handleException(const std::exception& failure);

    // Runs an event handler; a failure that leaves it goes to handleException and no further,
    // since it must never cross Qt's event dispatch.
    template <typename Handler> void run(Handler&& handler) {
        try {
            handler();
        } catch (const std::exception& failure) {
            handleException(failure);
        }
    }

private:
    TApplication() = default;
    void dispatchWhenDue();

    static TApplication s_instance;

    static constexpr qint64 kDispatchEveryNs = 1000000;

    QString m_title;
    QPointer<QWidget> m_mainForm;
    QElapsedTimer m_sinceDispatch;
    QElapsedTimer m_sinceClockRead;
    // Calls left before the clock is read again, and how many calls apart it is read.
    int m_callsToClockRead = 0;
    int m_clockReadEvery = 1;
    ExceptionHandler m_onException;
};

inline TApplication& Application() {
    return TApplication::instance();
}
