#pragma once
// The Qt backend's window and plain controls (see toolkit/controls.h).

#include "toolkit/qt/application.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

// A top-level window with a fixed client area and a close box only.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    // The name by which the program and its tests know the form.
    void setName(const std::string& name) { setObjectName(QString::fromStdString(name)); }
    void setCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }
    std::string caption() const { return windowTitle().toStdString(); }

    void setClientSize(int width, int height) { setFixedSize(width, height); }
    // Centres the window, frame included, on the available area of the screen it stands on, and
    // centres it again once the window manager has framed it and the frame's size is known.
    void centreOnDesktop();

    // Where a frame of this size goes: centred on the available area, but a frame taller or wider
    // than the area starts at its top or left edge, so the title bar and the close box stay on
    // the screen.
    static QRect centredFrame(const QRect& available, const QSize& frame);

    // Runs fn from the event loop, once the events waiting now are dispatched; not at all if the
    // form is gone by then.
    void queueCall(std::function<void()> fn);
    // Closes the form from the event loop, after the handler that asks for it has ended.
    void closeLater();

    // Asked before the form closes; false keeps it open.
    std::function<bool()> OnCloseQuery;
    // A drop of one local file: accepted while CanDropFile() says so, then handed to OnDropFile,
    // whose failure goes to the failure report.
    std::function<bool()> CanDropFile;
    std::function<void(const std::string& path)> OnDropFile;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void placeCentred();

    bool m_centring = false;
    QMargins m_centredWith;
};

// A group box without a caption: a single-line frame round its children.
class TGroupBox : public QFrame {
    Q_OBJECT
public:
    explicit TGroupBox(QWidget* parent);
};

// Text as the controls draw it: each control character (U+0000 to U+001F, U+007F and U+0080 to
// U+009F) as '?', one for one, so that none hides, breaks or moves the rest of a name.
QString shownText(QString text);

// A one-line text field with a flat border; only the program sets its text when it is disabled.
// It shows its text from the start, as a read-only field does, with the control characters as
// shownText draws them; text() gives the text as it was set.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent);

    void setText(const std::string& text);
    const std::string& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_text;
};

class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(const std::string& caption, QWidget* parent);

    // Runs on a click; a failure that leaves it goes to the failure report.
    std::function<void(TObject* sender)> OnClick;
};

// A progress bar that keeps its position as a number and redraws only when the drawn bar
// would change, and then at most once a frame, so it can be stepped once per entry of a long
// table.
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent);

    // Below the minimum is refused with "TProgressBar property out of range".
    void setMax(int max);
    int max() const { return m_max; }
    int min() const { return m_min; }
    // Kept within [min, max].
    void setPosition(int position) {
        if (position >= m_position && position < m_nextRedraw) {
            m_position = position;
            return;
        }
        setPositionAndRedraw(position);
    }
    int position() const { return m_position; }
    // Draws the position exactly: a position that moved the bar by less than a pixel is drawn
    // only now.
    void showPosition();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setPositionAndRedraw(int position);
    void redraw();
    void draw();

    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    // The first position above the drawn one that draws a longer bar.
    qint64 m_nextRedraw = 0;
    QElapsedTimer m_sinceDrawn;
    QTimer m_frame;
};
