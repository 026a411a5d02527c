#include "toolkit/list_view.h"

#include "toolkit/qt/controls.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyleOptionViewItem>
#include <QWheelEvent>

#include <algorithm>

namespace {
// Rows appended during this long reach the screen together.
constexpr int kHandOverMs = 16;
// While a drag holds the pointer above or below the rows, the list scrolls a row this often.
constexpr int kDragScrollMs = 50;
constexpr int kFields = 3;
const QColor kSelection(0, 120, 215);

// A scroll bar drawn again only when what it shows changes. While a long table loads, its range
// grows at every hand-over, and once there are a few hundred rows the slider stays put; drawing
// it all the same cost more than the rest of the window's work during the load.
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override {
        if ((change == SliderRangeChange || change == SliderStepsChange) && look() == m_drawn)
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override {
        m_drawn = look();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look& other) const {
            return slider == other.slider && atMinimum == other.atMinimum &&
                   atMaximum == other.atMaximum;
        }
    };
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum()};
    }
    Look m_drawn;
};
} // namespace

std::string TListItem::caption() const {
    return m_list->text(m_index, 0).toStdString();
}

std::string TListItem::subItem(int i) const {
    return m_list->text(m_index, i + 1).toStdString();
}

TListView::TListView(QWidget* parent)
    : QAbstractScrollArea(parent), m_columns(new QStandardItemModel(this)),
      m_header(new QHeaderView(Qt::Horizontal, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    verticalScrollBar()->setSingleStep(1);

    // The headers can be clicked, and a click does nothing: the list never sorts.
    m_header->setModel(m_columns);
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    m_header->setSectionsClickable(true);
    m_header->setHighlightSections(false);
    m_header->setSortIndicatorShown(false);
    m_header->setFocusPolicy(Qt::NoFocus);

    m_handOverTimer.setSingleShot(true);
    m_handOverTimer.setInterval(kHandOverMs);
    connect(&m_handOverTimer, &QTimer::timeout, this, &TListView::handOverRows);
    m_editTimer.setSingleShot(true);
    // A slow second click edits the row only if it is still the selected one and the list still
    // has focus when the double-click time has passed.
    connect(&m_editTimer, &QTimer::timeout, this, [this] {
        if (m_pressedRow >= 0 && m_pressedRow == m_selected && hasFocus())
            editCaption(m_pressedRow);
    });
    m_dragScroll.setInterval(kDragScrollMs);
    connect(&m_dragScroll, &QTimer::timeout, this, &TListView::dragScrollStep);
    fitRowHeight();
}

void TListView::setColumns(const std::vector<std::string>& titles) {
    QStringList labels;
    for (const std::string& title : titles)
        labels << QString::fromStdString(title);
    m_columns->setColumnCount(static_cast<int>(labels.size()));
    m_columns->setHorizontalHeaderLabels(labels);
    layOut();
}

void TListView::setGridColor(const QColor& colour) {
    m_grid = colour;
    viewport()->update();
}

void TListView::clear() {
    closeEditor(false);
    m_editTimer.stop();
    m_dragScroll.stop();
    m_handOverTimer.stop();
    m_handOverDue = false;
    // Give the memory back: the next archive may be far smaller.
    decltype(m_rows)().swap(m_rows);
    m_editedCaptions.clear();
    m_shown = 0;
    m_selected = -1;
    m_current = -1;
    m_pressedRow = -1;
    updateScrollRange();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void TListView::reserve(int rows) {
    if (rows > 0)
        m_rows.reserve(static_cast<std::size_t>(rows));
}

void TListView::addRowWithRoom(const void* captionField, std::int32_t subItem1,
                               std::int32_t subItem2) {
    m_rows.emplace_back(captionField, subItem1, subItem2);
}

void TListView::startHandOver() {
    m_handOverDue = true;
    m_handOverTimer.start();
}

void TListView::handOverRows() {
    m_handOverTimer.stop();
    m_handOverDue = false;
    if (m_shown == count())
        return;
    const int before = m_shown;
    m_shown = count();
    updateScrollRange();
    // Only rows that land inside the viewport need drawing.
    const int top = rowTop(before);
    if (top < viewport()->height())
        viewport()->update(0, std::max(top, 0), viewport()->width(), viewport()->height());
}

QString TListView::text(int row, int column) const {
    if (row < 0 || row >= count() || column < 0 || column >= kFields)
        return {};
    const Row& fields = m_rows[static_cast<std::size_t>(row)];
    if (column > 0)
        return QString::number(fields.subItems[column - 1]);
    const auto edited = m_editedCaptions.find(row);
    if (edited != m_editedCaptions.end())
        return edited->second;
    const std::string_view bytes(
        fields.caption.data(),
        static_cast<std::size_t>(std::find(fields.caption.begin(), fields.caption.end(), '\0') -
                                 fields.caption.begin()));
    QString caption(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    if (m_decode)
        m_decode(bytes, reinterpret_cast<char16_t*>(caption.data()));
    else
        caption = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return caption;
}

bool TListView::captionStartsWith(int row, const QString& wanted) const {
    // Without making the whole caption: ten million rows may be looked at.
    const auto edited = m_editedCaptions.find(row);
    if (edited != m_editedCaptions.end())
        return edited->second.startsWith(wanted, Qt::CaseInsensitive);
    const Row& fields = m_rows[static_cast<std::size_t>(row)];
    const auto end = std::find(fields.caption.begin(), fields.caption.end(), '\0');
    const std::string_view bytes(
        fields.caption.data(),
        static_cast<std::size_t>(std::min<qsizetype>(end - fields.caption.begin(), wanted.size())));
    if (static_cast<qsizetype>(bytes.size()) < wanted.size())
        return false;
    std::array<char16_t, kCaptionBytes> units{};
    if (m_decode)
        m_decode(bytes, units.data());
    else
        std::transform(bytes.begin(), bytes.end(), units.begin(),
                       [](char byte) { return char16_t(static_cast<unsigned char>(byte)); });
    return QStringView(units.data(), static_cast<qsizetype>(bytes.size()))
        .startsWith(wanted, Qt::CaseInsensitive);
}

void TListView::selectRow(int row) {
    if (row < 0 || row >= m_shown)
        return;
    setCurrent(row);
    const int before = m_selected;
    if (before == row)
        return;
    m_selected = row;
    updateRow(before);
    updateRow(row);
    // Both changes are told once the selection is in its new state.
    if (before >= 0)
        tell(before, false);
    tell(row, true);
}

void TListView::clearSelection() {
    const int before = m_selected;
    if (before < 0)
        return;
    m_selected = -1;
    updateRow(before);
    tell(before, false);
}

void TListView::tell(int row, bool selected) {
    if (OnSelectItem)
        Application().run([&] { OnSelectItem(this, item(row), selected); });
}

void TListView::setCurrent(int row) {
    // Without a current row the mark stood on the first one.
    updateRow(m_current >= 0 ? m_current : 0);
    m_current = row;
    updateRow(row);
}

void TListView::goTo(int row) {
    if (m_shown == 0)
        return;
    row = std::clamp(row, 0, m_shown - 1);
    scrollTo(row);
    selectRow(row);
}

int TListView::columnCount() const {
    return m_columns->columnCount();
}

int TListView::columnWidth(int column) const {
    return m_header->sectionSize(column);
}

int TListView::rowTop(int row) const {
    // Rows far from the top lie far outside the viewport; a table of hundreds of millions of
    // rows would overflow the product, so it is kept within reach of the viewport.
    const qint64 top = qint64(row - firstShownRow()) * m_rowHeight;
    const qint64 reach = qint64(viewport()->height()) + 2 * m_rowHeight;
    return static_cast<int>(std::clamp(top, -reach, reach));
}

QRect TListView::cellRect(int row, int column) const {
    return {m_header->sectionPosition(column), rowTop(row), columnWidth(column) - 1,
            m_rowHeight - 1};
}

QRect TListView::rowRect(int row) const {
    return cellRect(row, 0).united(cellRect(row, columnCount() - 1));
}

int TListView::rowAt(int y) const {
    if (y < 0)
        return -1;
    const int row = firstShownRow() + y / m_rowHeight;
    return row < m_shown ? row : -1;
}

int TListView::firstShownRow() const {
    return verticalScrollBar()->value();
}

int TListView::fullRowsShown() const {
    return std::max(1, viewport()->height() / m_rowHeight);
}

void TListView::scrollTo(int row) {
    if (row < 0 || row >= m_shown)
        return;
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + fullRowsShown())
        bar->setValue(row - fullRowsShown() + 1);
}

void TListView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(fullRowsShown());
    bar->setRange(0, std::max(0, m_shown - fullRowsShown()));
}

void TListView::updateRow(int row) {
    if (row >= 0 && row < m_shown)
        viewport()->update(0, rowTop(row), viewport()->width(), m_rowHeight);
}

void TListView::fitRowHeight() {
    m_rowHeight = fontMetrics().height() + 4;
    layOut();
}

void TListView::layOut() {
    // The headers stand above the rows, inside the frame.
    const int headerHeight = columnCount() == 0 ? 0 : m_header->sizeHint().height();
    if (viewportMargins().top() != headerHeight)
        setViewportMargins(0, headerHeight, 0, 0);
    const QRect inside = contentsRect();
    m_header->setGeometry(inside.left(), inside.top(), viewport()->width(), headerHeight);
    // The columns share the width equally; the first also takes what the division leaves.
    const int columns = columnCount();
    const int width = viewport()->width();
    for (int c = 0; c < columns; ++c)
        m_header->resizeSection(c, width / columns + (c == 0 ? width % columns : 0));
    updateScrollRange();
    if (m_editor)
        m_editor->setGeometry(cellRect(m_editedRow, 0));
}

bool TListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize)
        layOut();
    return QAbstractScrollArea::viewportEvent(event);
}

void TListView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitRowHeight();
}

void TListView::scrollContentsBy(int /*dx*/, int /*dy*/) {
    if (m_editor)
        m_editor->setGeometry(cellRect(m_editedRow, 0));
    viewport()->update();
}

void TListView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    const QColor base = palette().color(QPalette::Base);
    painter.fillRect(area, base);
    const int columns = columnCount();
    if (columns == 0 || m_shown == 0)
        return;
    const int first = std::max(firstShownRow(), rowAt(area.top()));
    const int below = rowAt(area.bottom());
    const int last = below < 0 ? m_shown - 1 : below;
    // Cells are drawn as the style draws any item view's, so the list looks like one.
    QStyleOptionViewItem cell;
    cell.initFrom(this);
    cell.state &= ~QStyle::State_HasFocus;
    cell.font = font();
    cell.fontMetrics = fontMetrics();
    cell.features = QStyleOptionViewItem::HasDisplay;
    cell.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    cell.textElideMode = Qt::ElideRight;
    cell.showDecorationSelected = true;
    // The selection shows only while the list has focus.
    cell.palette.setColor(QPalette::Highlight, kSelection);
    cell.palette.setColor(QPalette::HighlightedText, Qt::white);
    const QStyle::State unselected = cell.state;
    const bool showSelection = hasFocus();
    for (int row = first; row <= last; ++row) {
        cell.state =
            showSelection && row == m_selected ? unselected | QStyle::State_Selected : unselected;
        const QStyle::State rowState = cell.state;
        for (int c = 0; c < columns; ++c) {
            // The current row's caption cell is the one item views draw as having the focus.
            cell.state = c == 0 && row == m_current && showSelection
                             ? rowState | QStyle::State_HasFocus
                             : rowState;
            cell.rect = cellRect(row, c);
            cell.text = c == 0 ? shownText(text(row, c)) : text(row, c);
            style()->drawControl(QStyle::CE_ItemViewItem, &cell, &painter, this);
        }
        // Grid lines fill the pixel below and right of each cell, whatever the scale.
        const QRect band = rowRect(row);
        painter.fillRect(QRect(0, band.bottom() + 1, band.width() + 1, 1), m_grid);
        for (int c = 0; c < columns; ++c)
            painter.fillRect(QRect(m_header->sectionPosition(c) + columnWidth(c) - 1, band.top(), 1,
                                   band.height()),
                             m_grid);
    }
    // The focus mark: a dotted line round the whole current row, in the text colour, so it
    // shows on the black list and on the selection alike. With no current row yet it marks the
    // first, where Down goes.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        painter.drawRect(rowRect(m_current >= 0 ? m_current : 0).adjusted(0, 0, -1, -1));
    }
}

void TListView::keyPressEvent(QKeyEvent* event) {
    m_editTimer.stop();
    const bool marked = m_current >= 0;
    const int current = marked ? m_current : 0;
    const int page = fullRowsShown();
    switch (event->key()) {
    case Qt::Key_Down:
        // With no row selected, Down selects the row that has the focus mark, the first one in
        // a fresh list, instead of the one below it.
        if (m_selected < 0)
            goTo(current);
        else if (current + 1 < m_shown)
            goTo(current + 1);
        break;
    case Qt::Key_Up:
        // In a fresh list Up, like Down, selects the first row; on the first row it does nothing.
        if (!marked || current > 0)
            goTo(current - 1);
        break;
    case Qt::Key_PageDown:
        goTo(current + page);
        break;
    case Qt::Key_PageUp:
        goTo(current - page);
        break;
    case Qt::Key_Home:
        goTo(0);
        break;
    case Qt::Key_End:
        goTo(m_shown - 1);
        break;
    case Qt::Key_Space:
        // Space selects the marked row; with Control it turns its selection on or off.
        if (m_shown == 0)
            break;
        if (event->modifiers().testFlag(Qt::ControlModifier) && m_selected == current)
            clearSelection();
        else
            goTo(current);
        break;
    case Qt::Key_F2:
        editCaption(m_current);
        break;
    default:
        if (!searchByKey(event)) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
    }
    event->accept();
}

bool TListView::searchByKey(QKeyEvent* event) {
    // Typing goes to the next row whose caption begins with what was typed in quick
    // succession, from the marked row on; the same letter again goes on to the next such row.
    const QString typed = event->text();
    if (typed.isEmpty() || !typed.at(0).isPrint() ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const bool goingOn =
        m_sinceTyped.isValid() && m_sinceTyped.elapsed() < QApplication::keyboardInputInterval();
    m_sinceTyped.start();
    m_typed = goingOn ? m_typed + typed : typed;
    const bool oneLetter = m_typed.count(m_typed.at(0)) == m_typed.size();
    const QString wanted = oneLetter ? m_typed.left(1) : m_typed;
    if (m_shown == 0)
        return true;
    const int from = m_current >= 0 ? m_current : 0;
    const int skip = (!goingOn || oneLetter) && m_current >= 0 ? 1 : 0;
    for (int step = skip; step < m_shown + skip; ++step) {
        const int row = (from + step) % m_shown;
        if (captionStartsWith(row, wanted)) {
            goTo(row);
            break;
        }
    }
    return true;
}

void TListView::mousePressEvent(QMouseEvent* event) {
    m_editTimer.stop();
    const QPoint at = event->position().toPoint();
    const int row = rowAt(at.y());
    m_pressedRow = row;
    // Only a click on the selected row's caption edits it, and only when the list had the focus
    // before the press: a click that gives it the focus selects, as the common list controls do.
    const bool hadFocus = hasFocus() && !m_focusTakenByPress;
    m_focusTakenByPress = false;
    m_pressedSelected = hadFocus && row >= 0 && row == m_selected && at.x() < columnWidth(0);
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    // A click on empty list space clears the selection; a control-click on the selected row
    // too.
    if (row < 0) {
        clearSelection();
        return;
    }
    scrollTo(row);
    if (row == m_selected && event->modifiers().testFlag(Qt::ControlModifier)) {
        setCurrent(row);
        clearSelection();
        m_pressedSelected = false;
        return;
    }
    selectRow(row);
}

void TListView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging with the button held moves the selection along, and beyond the rows scrolls
    // the list for as long as the pointer stays there.
    if (!event->buttons().testFlag(Qt::LeftButton))
        return;
    const int y = qRound(event->position().y());
    m_dragDirection = y < 0 ? -1 : (y >= fullRowsShown() * m_rowHeight ? 1 : 0);
    if (m_dragDirection != 0 && !m_dragScroll.isActive()) {
        dragScrollStep();
        m_dragScroll.start();
    } else if (m_dragDirection == 0) {
        m_dragScroll.stop();
    }
    const int row = rowAt(std::clamp(y, 0, viewport()->height() - 1));
    if (m_dragDirection == 0 && row >= 0 && row != m_pressedRow) {
        m_pressedRow = -1;
        m_pressedSelected = false;
        scrollTo(row);
        selectRow(row);
    }
}

void TListView::dragScrollStep() {
    if (m_dragDirection == 0 || m_shown == 0) {
        m_dragScroll.stop();
        return;
    }
    m_pressedRow = -1;
    m_pressedSelected = false;
    const int first = firstShownRow();
    goTo(m_dragDirection < 0 ? first - 1 : first + fullRowsShown());
}

void TListView::mouseReleaseEvent(QMouseEvent* event) {
    m_dragScroll.stop();
    m_dragDirection = 0;
    if (event->button() == Qt::LeftButton && m_pressedSelected && event->modifiers() == 0 &&
        rowAt(event->position().toPoint().y()) == m_pressedRow)
        m_editTimer.start(QApplication::doubleClickInterval());
}

void TListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second click of a double click edits nothing.
    mousePressEvent(event);
    m_pressedSelected = false;
}

void TListView::wheelEvent(QWheelEvent* event) {
    m_editTimer.stop();
    QAbstractScrollArea::wheelEvent(event);
}

void TListView::focusInEvent(QFocusEvent* event) {
    // The press that gives the focus arrives right behind it; once the events waiting now are
    // handled, no press can have brought it.
    if (event->reason() == Qt::MouseFocusReason || event->reason() == Qt::ActiveWindowFocusReason) {
        m_focusTakenByPress = true;
        QTimer::singleShot(0, this, [this] { m_focusTakenByPress = false; });
    }
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TListView::focusOutEvent(QFocusEvent* event) {
    m_editTimer.stop();
    m_dragScroll.stop();
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TListView::editCaption(int row) {
    if (row < 0 || row >= m_shown)
        return;
    closeEditor(true);
    scrollTo(row);
    m_editedRow = row;
    m_editor = new QLineEdit(viewport());
    m_editor->setFrame(false);
    // The editor shows the caption as the row does; left as it is, it changes nothing.
    m_editor->setText(shownText(text(row, 0)));
    m_editor->selectAll();
    m_editor->setGeometry(cellRect(row, 0));
    m_editor->installEventFilter(this);
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void TListView::closeEditor(bool keep) {
    if (!m_editor)
        return;
    QLineEdit* editor = m_editor;
    m_editor = nullptr;
    editor->removeEventFilter(this);
    if (keep && editor->isModified() && m_editedRow < count()) {
        m_editedCaptions[m_editedRow] = editor->text();
        updateRow(m_editedRow);
    }
    const bool hadFocus = editor->hasFocus();
    editor->hide();
    // It may be in the middle of its own event.
    editor->deleteLater();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
}

bool TListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_editor)
        return QAbstractScrollArea::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* press = static_cast<QKeyEvent*>(event);
        const int key = press->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            closeEditor(key != Qt::Key_Escape);
            return true;
        }
        // The keys that move through the rows keep the edit and then move, as they would have
        // without the editor.
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
            key == Qt::Key_PageDown) {
            closeEditor(true);
            keyPressEvent(press);
            return true;
        }
    }
    // Leaving the editor keeps what it holds, unless a menu of its own took the focus.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        closeEditor(true);
    return false;
}
