#pragma once
// The Win32 backend's long work (see toolkit/long_work.h): after the grace period the wait
// cursor shows, and each step() dispatches the waiting messages with the keyboard, mouse and
// drop messages removed unseen; a close asked with the close box still reaches the form.

#include <chrono>

class TLongWork {
public:
    TLongWork();
    ~TLongWork();
    TLongWork(const TLongWork&) = delete;
    TLongWork& operator=(const TLongWork&) = delete;

    bool step();
    static void setGraceMs(int ms);

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point m_started;
    Clock::time_point m_lastDispatch;
    bool m_long = false;
};
