#include "app/failure_report.h"

#include "toolkit/application.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>

#include <new>

namespace FailureReport {

namespace {
constexpr int kTitleBarRoom = 160;

Recorder& recorder() {
    static Recorder current;
    return current;
}

// A message box is as wide as its text, which for a short failure leaves the window manager too
// little title bar for the caption beside its icon and buttons. A spacer across the box's grid
// keeps it wide enough.
void fitCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(minimumWidth(box.windowTitle()), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

int minimumWidth(const QString& caption) {
    // The caption in a bold title font, and room for the icon and three buttons a title bar may
    // carry.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    return QFontMetrics(titleFont).horizontalAdvance(caption) + kTitleBarRoom;
}

QString text(const QString& failure) {
    if (!failure.isEmpty() && failure.back().unicode() > u'.')
        return failure + QLatin1Char('.');
    return failure;
}

void show(const std::exception& failure) {
    const QString message = dynamic_cast<const std::bad_alloc*>(&failure)
                                ? QStringLiteral("Out of memory")
                                : QString::fromUtf8(failure.what());
    const QString caption = Application().title();
    if (recorder()) {
        recorder()(caption, text(message));
        return;
    }
    // The main window owns the box even when the report follows a dialog that has just closed,
    // when no window of the program is active yet.
    QWidget* owner = Application().mainForm();
    QMessageBox box(QMessageBox::Critical, caption, text(message), QMessageBox::Ok,
                    owner ? owner : QApplication::activeWindow());
    fitCaption(box);
    box.exec();
}

void setRecorder(Recorder r) {
    recorder() = std::move(r);
}

} // namespace FailureReport
