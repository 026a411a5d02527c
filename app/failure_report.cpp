#include "app/failure_report.h"

#include "toolkit/application.h"

#include <QApplication>
#include <QMessageBox>

#include <new>

namespace FailureReport {

namespace {
Recorder& recorder() {
    static Recorder current;
    return current;
}
} // namespace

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
    QMessageBox box(QMessageBox::Critical, caption, text(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void setRecorder(Recorder r) {
    recorder() = std::move(r);
}

} // namespace FailureReport
