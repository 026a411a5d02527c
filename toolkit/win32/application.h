#pragma once
// The Win32 backend's application object (see toolkit/application.h).

#include "toolkit/win32/windows.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a handler's Sender points at.
class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

class TForm;

class TApplication {
public:
    using ExceptionHandler = std::function<void(const std::exception&)>;

    static TApplication& instance() { return s_instance; }

    // The common controls; the command line is the program's own.
    void initialize(char* programName);
    template <typename Form> Form& createForm() {
        auto form = std::make_unique<Form>();
        Form& created = *form;
        m_forms.push_back(std::move(form));
        return created;
    }
    int runLoop();
    // The forms gone; runLoop ends with it.
    void finish();

    void setIdentity(const std::string& className, const std::string& desktopId);
    void setTitle(const std::string& title) { m_title = title; }
    const std::string& title() const { return m_title; }
    void useProgramIcon() {}
    // The program's icon, from the resources (id 1); null where it has none.
    HICON programIcon(int size) const;

    bool modalShown() const { return m_modal > 0; }
    void showStopMessage(const std::string& caption, const std::string& text);
    // Around every modal dialog and box, so that modalShown() knows.
    void modalBegins() { ++m_modal; }
    void modalEnds() { --m_modal; }

    TForm* mainForm() const { return m_mainForm; }
    void formCreated(TForm* form);
    void formDestroyed(TForm* form);

    // Dispatches the messages that are waiting, then returns. A message waits at most about two
    // milliseconds for it, however often it is called.
    void processMessages() {
        if (--m_callsToClockRead > 0)
            return;
        dispatchWhenDue();
    }
    // Dispatches everything waiting now, as the event loop would.
    void dispatchWaiting();

    void setExceptionHandler(ExceptionHandler handler) { m_onException = std::move(handler); }
    void handleException(const std::exception& failure);

    // Runs an event handler; a failure that leaves it goes to handleException and no further,
    // since it must never cross the system's message dispatch.
    template <typename Handler> void run(Handler&& handler) {
        try {
            handler();
        } catch (const std::exception& failure) {
            handleException(failure);
        }
    }

private:
    TApplication() = default;
    ~TApplication();
    void dispatchWhenDue();

    static TApplication s_instance;

    using Clock = std::chrono::steady_clock;
    std::string m_title;
    TForm* m_mainForm = nullptr;
    // Forms, owned; TForm is complete only in the backend's sources.
    std::vector<std::unique_ptr<TObject>> m_forms;
    int m_modal = 0;
    bool m_clockStarted = false;
    Clock::time_point m_lastDispatch;
    Clock::time_point m_lastClockRead;
    int m_callsToClockRead = 0;
    int m_clockReadEvery = 1;
    ExceptionHandler m_onException;
};

inline TApplication& Application() {
    return TApplication::instance();
}
