#include "toolkit/application.h"

#include "toolkit/qt/look.h"
#include "toolkit/qt/program_icon.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <fontconfig/fontconfig.h>
#include <thread>
#include <utility>

TApplication TApplication::s_instance;

namespace {
constexpr int kTitleBarRoom = 160;

// A message box is as wide as its text, which for a short text leaves the window manager too
// little title bar for the caption beside its icon and buttons. A spacer across the box's grid
// keeps it wide enough.
void fitCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(TApplication::messageBoxMinimumWidth(box.windowTitle()), 0,
                                  QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}
// Work on a thread of its own beside the caller's, waited for when the scope ends.
class Beside {
public:
    template <typename Work> explicit Beside(Work work) : m_thread(std::move(work)) {}
    ~Beside() { m_thread.join(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

private:
    std::thread m_thread;
};
} // namespace

void TApplication::initialize(char* programName) {
    // Qt gets no argument but the program's name, so that nothing but what the program's own
    // command line reading let past reaches it.
    static int argc = 1;
    static char* argv[] = {programName, nullptr};
    {
        // The window's first text waits for fontconfig to read its configuration and caches,
        // some 10 ms, and to read the program's own faces, and the toolkit's own start, which
        // needs none of it, takes as long: so the two run at once. Qt's own later call finds it
        // done.
        const Beside configuration([] {
            FcInit();
            tkqt::registerFaces();
        });
        m_application = std::make_unique<QApplication>(argc, argv);
    }
    // The first widget of some kinds starts the accessibility bridge, which waits for the
    // session bus (some 4 ms where none runs); the font database fills meanwhile.
    const Beside database([] { tkqt::prepareFonts(); });
    (void)QAccessible::isActive();
}

int TApplication::runLoop() {
    const int exitCode = QApplication::exec();
    finish();
    return exitCode;
}

void TApplication::finish() {
    m_forms.clear();
    m_application.reset();
}

void TApplication::setIdentity(const std::string& className, const std::string& desktopId) {
    QApplication::setApplicationName(QString::fromStdString(className));
    QGuiApplication::setDesktopFileName(QString::fromStdString(desktopId));
}

void TApplication::useProgramIcon() {
    QApplication::setWindowIcon(programIcon());
}

bool TApplication::modalShown() const {
    return QApplication::activeModalWidget() != nullptr;
}

int TApplication::messageBoxMinimumWidth(const QString& caption) {
    // The caption in a bold title font, and room for the icon and three buttons a title bar may
    // carry.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    return QFontMetrics(titleFont).horizontalAdvance(caption) + kTitleBarRoom;
}

void TApplication::showStopMessage(const std::string& caption, const std::string& text) {
    // The main window owns the box even when it follows a dialog that has just closed, when no
    // window of the program is active yet.
    QWidget* owner = mainForm();
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok,
                    owner ? owner : QApplication::activeWindow());
    fitCaption(box);
    box.exec();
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
