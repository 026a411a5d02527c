/*
 * Running copies form a stack through running and m_outer: construction puts a copy on top and
 * destruction takes it off, so nested copies must end innermost first. The bar is left alone until
 * m_work reports a step, and is put back only if it was used.
 */
#include "app/shown_copy.h"

namespace {
ShownCopy* running = nullptr;
}

ShownCopy::ShownCopy(TForm& form, TProgressBar& bar, std::int64_t total)
    : m_form(form), m_bar(bar), m_max(bar.max()), m_position(bar.position()), m_total(total),
      m_outer(running) {
    running = this;
}

ShownCopy::~ShownCopy() {
    running = m_outer;
    if (m_shown) {
        m_bar.setMax(m_max);
        m_bar.setPosition(m_position);
        m_bar.showPosition();
    }
    // Queued, so that a failure of the command is still reported over the window.
    if (m_closeAsked)
        m_form.closeLater();
}

qb::CopyProgress ShownCopy::progress() {
    // The callback keeps this, so it must not be called once the object is gone.
    return [this](std::int64_t copied) {
        if (!m_work.step())
            return;
        if (!m_shown) {
            m_shown = true;
            m_bar.setMax(static_cast<int>(m_total));
        }
        m_bar.setPosition(static_cast<int>(copied));
    };
}

bool ShownCopy::keepClose(const TForm* form) {
    for (ShownCopy* copy = running; copy; copy = copy->m_outer)
        if (&copy->m_form == form) {
            copy->m_closeAsked = true;
            return true;
        }
    return false;
}
