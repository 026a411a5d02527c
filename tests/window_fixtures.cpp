/*
 * Puts a real main form under a test's control, with scripted dialog answers and failure reports
 * kept in a list. Building a Window empties the dialog script and installs the recorder;
 * destroying it undoes both. A click needs its answer queued first, and the new rows handed over
 * before a test can select them.
 */
#include "window_fixtures.h"

#include "app/failure_report.h"
#include "app/start_up.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace fixtures {

Window::Window() : m_form(std::make_unique<TMainForm>()) {
    DialogScript::reset();
    setUpApplication();
    FailureReport::setRecorder([this](const std::string& caption, const std::string& text) {
        m_reports.push_back({qs(caption), qs(text)});
    });
}

Window::~Window() {
    // The recorder holds this object's address, so it goes before the members do.
    FailureReport::setRecorder(nullptr);
    DialogScript::reset();
}

void Window::clickWith(TButton* button, const QString& path) {
    if (path.isNull())
        DialogScript::cancel();
    else
        DialogScript::answer(path.toStdString());
    button->click();
    // What the list gathered is on screen once the window has had its next frame.
    m_form->ListView1->handOverRows();
}

void Window::select(int row) {
    m_form->ListView1->selectRow(row);
}

QStringList Window::row(int index) const {
    const TListItem item = m_form->ListView1->item(index);
    return {qs(item.caption()), qs(item.subItem(0)), qs(item.subItem(1))};
}

void Window::openSample(const QString& path, const SampleEntry& entry) {
    writeFile(path, sampleArchive());
    // Counting from here lets reports from earlier steps of the same test stand.
    const std::size_t reportsBefore = m_reports.size();
    open(path);
    QCOMPARE(m_reports.size(), reportsBefore);
    select(entry.row);
    QCOMPARE(m_form->OffsetEdit->text(), QString::number(entry.offset));
}

QStringList Window::reportTexts() const {
    QStringList texts;
    for (const Report& report : m_reports)
        texts << report.text;
    return texts;
}

void typeIntoNextDialog(const QString& path) {
    // Call this before the dialog opens: the zero timer then fires inside the dialog's own event
    // loop. With no file dialog active by then, nothing is typed.
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    });
}

} // namespace fixtures
