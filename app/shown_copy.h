#pragma once
// The main window while a command copies: once the copy runs long (see TLongWork), the progress
// bar shows the bytes copied and afterwards stands where it stood, and a close asked for
// meanwhile takes effect after the command.

#include "archive/checked_file.h"
#include "toolkit/controls.h"
#include "toolkit/long_work.h"

#include <cstdint>

class ShownCopy {
public:
    ShownCopy(TForm& form, TProgressBar& bar, std::int64_t total);
    ~ShownCopy();
    ShownCopy(const ShownCopy&) = delete;
    ShownCopy& operator=(const ShownCopy&) = delete;

    // For the copy's progress.
    qb::CopyProgress progress();

    // Whether a copy runs in form now; if so, the close is kept for its end.
    static bool keepClose(const TForm* form);

private:
    TForm& m_form;
    TProgressBar& m_bar;
    TLongWork m_work;
    int m_max;
    int m_position;
    std::int64_t m_total;
    bool m_shown = false;
    bool m_closeAsked = false;
    ShownCopy* m_outer;
};
