#include "toolkit/controls.h"

#include "toolkit/qt/program_icon.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <qdrawutil.h>

#include <algorithm>
#include <stdexcept>

TForm::TForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    Application().formCreated(this);
    setWindowIcon(programIcon());
    setAcceptDrops(true);
}

namespace {
// The one local file a drop carries; empty for anything else.
QString droppedFile(const QMimeData* data) {
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return QString();
    return urls.front().toLocalFile();
}
} // namespace

void TForm::queueCall(std::function<void()> fn) {
    QTimer::singleShot(0, this, std::move(fn));
}

void TForm::closeLater() {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TForm::closeEvent(QCloseEvent* event) {
    if (OnCloseQuery && !OnCloseQuery()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm::dragEnterEvent(QDragEnterEvent* event) {
    if (CanDropFile && CanDropFile() && OnDropFile && !droppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm::dropEvent(QDropEvent* event) {
    const QString path = droppedFile(event->mimeData());
    if (!CanDropFile || !CanDropFile() || !OnDropFile || path.isEmpty())
        return;
    event->acceptProposedAction();
    // A path as the file layer opens it: UTF-8, as Qt hands it to the system.
    const std::string file = QFile::encodeName(path).toStdString();
    Application().run([this, &file] { OnDropFile(file); });
}

void TForm::centreOnDesktop() {
    m_centring = true;
    placeCentred();
}

QRect TForm::centredFrame(const QRect& available, const QSize& frame) {
    const int x = available.left() + std::max(0, (available.width() - frame.width()) / 2);
    const int y = available.top() + std::max(0, (available.height() - frame.height()) / 2);
    return QRect(QPoint(x, y), frame);
}

void TForm::placeCentred() {
    QScreen* desktop = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!desktop)
        return;
    // Before the window manager has framed the window its frame counts as nothing.
    m_centredWith = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // A window's position is its frame's.
    move(centredFrame(desktop->availableGeometry(), size().grownBy(m_centredWith)).topLeft());
    if (!m_centredWith.isNull())
        m_centring = false;
}

bool TForm::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Framing moves the window; from then on its frame is known.
    if (m_centring && (event->type() == QEvent::Move || event->type() == QEvent::Show) &&
        windowHandle() && windowHandle()->frameMargins() != m_centredWith)
        placeCentred();
    return handled;
}

TGroupBox::TGroupBox(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
}

QString shownText(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            c = QLatin1Char('?');
    return text;
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    // A flat single line round the text, in the palette's line colour, instead of the style's
    // sunken frame.
    setFrame(false);
    setTextMargins(1, 1, 1, 1);
    // Should a user ever type here, what they typed is the text.
    connect(this, &QLineEdit::textEdited, this,
            [this](const QString& typed) { m_text = typed.toStdString(); });
}

void TEdit::setText(const std::string& text) {
    m_text = text;
    QLineEdit::setText(shownText(QString::fromStdString(text)));
    // The line scrolls to keep the cursor in view; at the start, a long text shows its start.
    setCursorPosition(0);
}

void TEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    qDrawPlainRect(&painter, rect(), palette().color(QPalette::WindowText));
}

TButton::TButton(const std::string& caption, QWidget* parent)
    : QPushButton(QString::fromStdString(caption), parent) {
    // Neither Enter nor Escape may start a command.
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            Application().run([this] { OnClick(this); });
    });
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &TProgressBar::draw);
    setMax(100);
}

void TProgressBar::setMax(int max) {
    if (max < m_min)
        throw std::out_of_range("TProgressBar property out of range");
    m_max = max;
    m_position = std::clamp(m_position, m_min, m_max);
    // An empty range would make Qt draw a busy bar; an empty bar is what is meant.
    QProgressBar::setRange(m_min, std::max(m_max, m_min + 1));
    redraw();
}

void TProgressBar::setPositionAndRedraw(int position) {
    m_position = std::clamp(position, m_min, m_max);
    redraw();
}

void TProgressBar::showPosition() {
    if (value() != m_position)
        draw();
}

void TProgressBar::draw() {
    m_frame.stop();
    // Qt draws the new value at once, and on a screen every such drawing costs a trip to the
    // display.
    QProgressBar::setValue(m_position);
    m_sinceDrawn.start();
}

void TProgressBar::redraw() {
    // A long load lengthens the bar far more often than a screen shows frames: what comes
    // sooner than a frame after the last drawing is drawn at the frame's end.
    constexpr qint64 kFrameMs = 16;
    const qint64 since = m_sinceDrawn.isValid() ? m_sinceDrawn.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        draw();
    else if (!m_frame.isActive())
        m_frame.start(static_cast<int>(kFrameMs - since));
    // The bar is width * (position - min) / (max - min) pixels long; find where it next grows.
    // The maximum itself always redraws.
    const qint64 range = qint64(m_max) - m_min;
    const qint64 pixels = width();
    if (range <= 0 || pixels <= 0) {
        m_nextRedraw = m_position;
        return;
    }
    const qint64 drawn = (qint64(m_position) - m_min) * pixels / range;
    const qint64 next = m_min + ((drawn + 1) * range + pixels - 1) / pixels;
    m_nextRedraw = std::min<qint64>(next, m_max);
}

void TProgressBar::resizeEvent(QResizeEvent* event) {
    QProgressBar::resizeEvent(event);
    redraw();
}
