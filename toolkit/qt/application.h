#pragma once
// The Qt backend's application object (see toolkit/application.h).

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;

using TObject = QObject;

class TApplication {
public:
    using ExceptionHandler = std::function<void(const std::exception&)>;

    // One object for the whole program, with no guard to test on each of a long loop's calls.
    static TApplication& instance() { return s_instance; }

    // The Qt application, made with no arguments of the command line; the forms it owns; its
    // event loop, after which the forms and then the Qt application are gone.
    void initialize(char* programName);
    template <typename Form> Form& createForm() {
        auto form = std::make_unique<Form>();
        Form& created = *form;
        m_forms.push_back(std::move(form));
        return created;
    }
    int runLoop();
    // The forms, then the Qt application, gone; runLoop ends with it.
    void finish();

    // The desktop's names for the program: the class half of the windows' WM_CLASS and the
    // launcher's id, for the desktop's icon and grouping.
    void setIdentity(const std::string& className, const std::string& desktopId);
    void setTitle(const std::string& title) { m_title = title; }
    const std::string& title() const { return m_title; }
    // The program's icon on every window: forms, dialogs and message boxes.
    void useProgramIcon();

    // Whether a dialog or a message box holds the windows now.
    bool modalShown() const;
    // A modal message box with the stop icon and OK, owned by the main form.
    void showStopMessage(const std::string& caption, const std::string& text);
    // The least width of a message box, so that its title bar has room for the caption.
    static int messageBoxMinimumWidth(const QString& caption);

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

    std::unique_ptr<QApplication> m_application;
    std::vector<std::unique_ptr<QWidget>> m_forms;
    std::string m_title;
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
