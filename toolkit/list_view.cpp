/*
 * Draws a table of equally high rows in a scroll area, making each cell's text only when it is
 * painted or asked for. Appended rows stay out of m_shown until handOverRows admits them;
 * painting, scrolling, hit tests and selection go by m_shown, while text() reads any stored row.
 * The vertical scroll bar counts rows, not pixels, so row positions start from its value. Keys and
 * mouse lead to selectRow and clearSelection, which report through OnSelectItem, and a line editor
 * over the first column keeps changed captions apart from the rows.
 */
#include "toolkit/list_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace {
// Rows appended during this long reach the screen together.
constexpr int kHandOverMs = 16;
constexpr int kFields = 3;
const QColor kSelection(0, 120, 215);
} // namespace

// An item holds only a list and a row index, so its text is looked up afresh at each call and is
// empty once the row is gone.
QString TListItem::caption() const {
    return m_list->text(m_index, 0);
}

// Sub-items start at the second column: subItem(0) is column 1.
QString TListItem::subItem(int i) const {
    return m_list->text(m_index, i + 1);
}

TListView::TListView(QWidget* parent)
    : QAbstractScrollArea(parent), m_columns(new QStandardItemModel(this)),
      m_header(new QHeaderView(Qt::Horizontal, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    // Qt then skips erasing the background, so paintEvent has to fill its whole area.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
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
    // The row is read when the timer fires, so a drag that has set m_pressedRow to -1 in the
    // meantime edits nothing.
    connect(&m_editTimer, &QTimer::timeout, this, [this] { editCaption(m_pressedRow); });
    fitRowHeight();
}

void TListView::setColumns(const QStringList& titles) {
    m_titles = titles;
    m_columns->setColumnCount(static_cast<int>(titles.size()));
    m_columns->setHorizontalHeaderLabels(titles);
    layOut();
}

void TListView::setGridColor(const QColor& colour) {
    m_grid = colour;
    viewport()->update();
}

void TListView::clear() {
    // Closed without keeping the text, since its row is about to disappear.
    closeEditor(false);
    m_editTimer.stop();
    m_handOverTimer.stop();
    m_handOverDue = false;
    // Give the memory back: the next archive may be far smaller.
    decltype(m_rows)().swap(m_rows);
    // Edited captions are keyed by row number and would otherwise show up on new rows.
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

// Starting a running timer again restarts its wait.
void TListView::startHandOver() {
    m_handOverDue = true;
    m_handOverTimer.start();
}

// May be called directly as well as by the timer; the pending timer is stopped, and with no new
// rows nothing is redrawn.
void TListView::handOverRows() {
    m_handOverTimer.stop();
    m_handOverDue = false;
    if (m_shown == count())
        return;
    // With 10 rows shown before, row 4 at the top and rows 20 pixels high, the new ones start at
    // (10 - 4) * 20 = 120.
    const int before = m_shown;
    m_shown = count();
    updateScrollRange();
    // Only rows that land inside the viewport need drawing.
    const int top = (before - firstShownRow()) * m_rowHeight;
    if (top < viewport()->height())
        viewport()->update(0, std::max(top, 0), viewport()->width(), viewport()->height());
}

QString TListView::text(int row, int column) const {
    if (row < 0 || row >= count() || column < 0 || column >= kFields)
        return {};
    const Row& fields = m_rows[static_cast<std::size_t>(row)];
    if (column > 0)
        return QString::number(fields.subItems[column - 1]);
    // A caption changed in the editor takes precedence over the stored bytes, which stay as they
    // were.
    const auto edited = m_editedCaptions.find(row);
    if (edited != m_editedCaptions.end())
        return edited->second;
    // The caption ends at its first zero byte, or fills the whole field when there is none.
    const std::string_view bytes(fields.caption.data(),
                                 std::find(fields.caption.begin(), fields.caption.end(), '\0') -
                                     fields.caption.begin());
    // Sized to one UTF-16 unit per byte, which is all the room m_decode gets to write in.
    QString caption(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    if (m_decode)
        m_decode(bytes, reinterpret_cast<char16_t*>(caption.data()));
    else
        caption = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return caption;
}

// Rows not yet handed over are refused. Selecting the selected row again reports nothing.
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

// The current row stays, so the focus mark remains and Down selects that row again.
void TListView::clearSelection() {
    const int before = m_selected;
    if (before < 0)
        return;
    m_selected = -1;
    updateRow(before);
    tell(before, false);
}

// Runs the handler through the application, so that an exception from it ends there and not in
// Qt's event code.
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
    // The check for an empty list comes first because clamp needs an upper bound of at least 0.
    row = std::clamp(row, 0, m_shown - 1);
    scrollTo(row);
    selectRow(row);
}

int TListView::columnWidth(int column) const {
    return m_header->sectionSize(column);
}

// One pixel is left free at the right and the bottom for the grid. With rows 20 high and row 5 at
// the top, row 7 covers y 40 to 58 and its line is drawn at 59.
QRect TListView::cellRect(int row, int column) const {
    return {m_header->sectionPosition(column), (row - firstShownRow()) * m_rowHeight,
            columnWidth(column) - 1, m_rowHeight - 1};
}

QRect TListView::rowRect(int row) const {
    return cellRect(row, 0).united(cellRect(row, columnCount() - 1));
}

// With row 5 at the top and rows 20 high, y 47 is row 5 + 2 = 7. Space beneath the last shown row
// gives -1.
int TListView::rowAt(int y) const {
    if (y < 0)
        return -1;
    const int row = firstShownRow() + y / m_rowHeight;
    return row < m_shown ? row : -1;
}

int TListView::firstShownRow() const {
    return verticalScrollBar()->value();
}

// A partly visible row is not counted, yet the result is at least 1, so paging moves even in a
// very low window.
int TListView::fullRowsShown() const {
    return std::max(1, viewport()->height() / m_rowHeight);
}

// Scrolls no further than needed. With five full rows and row 10 at the top, row 17 moves the top
// to 17 - 5 + 1 = 13.
void TListView::scrollTo(int row) {
    if (row < 0 || row >= m_shown)
        return;
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + fullRowsShown())
        bar->setValue(row - fullRowsShown() + 1);
}

// The last value puts the final row at the bottom: 100 rows with 5 fitting give 0 to 95, and a
// list that fits gives 0 to 0.
void TListView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(fullRowsShown());
    bar->setRange(0, std::max(0, m_shown - fullRowsShown()));
}

// Ignores -1 and rows not shown, so callers can pass "no row" without a test of their own.
void TListView::updateRow(int row) {
    if (row >= 0 && row < m_shown)
        viewport()->update(0, (row - firstShownRow()) * m_rowHeight, viewport()->width(),
                           m_rowHeight);
}

void TListView::fitRowHeight() {
    m_rowHeight = fontMetrics().height() + 4;
    layOut();
}

// Setting the margins resizes the viewport, and that resize calls this method again; setting them
// only when they differ ends the recursion.
void TListView::layOut() {
    // The headers stand above the rows, inside the frame.
    const int headerHeight = m_titles.isEmpty() ? 0 : m_header->sizeHint().height();
    if (viewportMargins().top() != headerHeight)
        setViewportMargins(0, headerHeight, 0, 0);
    const QRect inside = contentsRect();
    m_header->setGeometry(inside.left(), inside.top(), viewport()->width(), headerHeight);
    // The columns share the width equally; the first also takes what the division leaves.
    const int columns = columnCount();
    const int width = viewport()->width();
    // 200 pixels over three columns give 68, 66 and 66.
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

// Repaints everything, as the scroll bar moves by rows and its deltas are not pixels. The editor
// is placed again to stay on its row.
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
    // An area reaching beneath the last row gives -1 here, and drawing then runs to the last shown
    // row.
    const int below = rowAt(area.bottom());
    const int last = below < 0 ? m_shown - 1 : below;
    // Cells are drawn as the style draws any item view's, so the list looks like one.
    QStyleOptionViewItem cell;
    cell.initFrom(this);
    // Focus is shown by the mark round the whole row, not by the style in each cell.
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
        for (int c = 0; c < columns; ++c) {
            cell.rect = cellRect(row, c);
            cell.text = text(row, c);
            style()->drawControl(QStyle::CE_ItemViewItem, &cell, &painter, this);
        }
        const QRect band = rowRect(row);
        painter.setPen(QPen(m_grid, 1));
        painter.drawLine(0, band.bottom() + 1, band.right() + 1, band.bottom() + 1);
        for (int c = 0; c < columns; ++c) {
            const int x = m_header->sectionPosition(c) + columnWidth(c) - 1;
            painter.drawLine(x, band.top(), x, band.bottom());
        }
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
    // Without a current row, paging counts from the first row; goTo then clamps whatever target
    // results.
    const int current = m_current >= 0 ? m_current : 0;
    const int page = fullRowsShown();
    switch (event->key()) {
    case Qt::Key_Down:
        // With no row selected, Down selects the row that has the focus mark, the first one in
        // a fresh list, instead of the one below it.
        goTo(m_selected < 0 ? current : current + 1);
        break;
    case Qt::Key_Up:
        goTo(m_current < 0 ? 0 : current - 1);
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
    case Qt::Key_F2:
        editCaption(m_current);
        break;
    default:
        // Keys not handled here go to the base class, which decides whether they are accepted.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TListView::mousePressEvent(QMouseEvent* event) {
    // A new press cancels a waiting edit, which is also how a double click avoids it.
    m_editTimer.stop();
    const int row = rowAt(qRound(event->position().y()));
    m_pressedRow = row;
    // Noted before the selection changes: only a click on a row that was already selected may
    // start an edit.
    m_pressedSelected = row >= 0 && row == m_selected;
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    // A click on empty list space clears the selection; a control-click on the selected row
    // too.
    if (row < 0) {
        clearSelection();
        return;
    }
    if (m_pressedSelected && event->modifiers().testFlag(Qt::ControlModifier)) {
        setCurrent(row);
        clearSelection();
        m_pressedSelected = false;
        return;
    }
    selectRow(row);
}

void TListView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging with the button held moves the selection along.
    if (!event->buttons().testFlag(Qt::LeftButton))
        return;
    // A pointer dragged outside the list counts as being on its nearest edge.
    const int y = std::clamp(qRound(event->position().y()), 0, viewport()->height() - 1);
    const int row = rowAt(y);
    // Small movements within the pressed row still count as a click. Once the drag has left it,
    // m_pressedRow is -1, so coming back selects that row too.
    if (row >= 0 && row != m_pressedRow) {
        m_pressedRow = -1;
        m_pressedSelected = false;
        scrollTo(row);
        selectRow(row);
    }
}

// The edit waits for the double-click interval, so a second click can still stop it.
void TListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pressedSelected && event->modifiers() == 0 &&
        rowAt(qRound(event->position().y())) == m_pressedRow)
        m_editTimer.start(QApplication::doubleClickInterval());
}

void TListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second click of a double click edits nothing.
    mousePressEvent(event);
    // Otherwise the release that follows would start the edit timer again.
    m_pressedSelected = false;
}

// The selection and the focus mark are drawn only with focus, so both focus events repaint.
void TListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TListView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TListView::editCaption(int row) {
    if (row < 0 || row >= m_shown)
        return;
    // Must come before m_editedRow changes, because the text of an open editor is stored under the
    // old row.
    closeEditor(true);
    scrollTo(row);
    m_editedRow = row;
    m_editor = new QLineEdit(viewport());
    m_editor->setFrame(false);
    m_editor->setText(text(row, 0));
    m_editor->selectAll();
    m_editor->setGeometry(cellRect(row, 0));
    // The filter sees the editor's keys and focus changes first, which is how an edit ends.
    m_editor->installEventFilter(this);
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void TListView::closeEditor(bool keep) {
    if (!m_editor)
        return;
    QLineEdit* editor = m_editor;
    // Cleared first, so a focus change caused by hiding the editor cannot close it a second time.
    m_editor = nullptr;
    editor->removeEventFilter(this);
    if (keep && m_editedRow < count()) {
        m_editedCaptions[m_editedRow] = editor->text();
        updateRow(m_editedRow);
    }
    // Asked before hiding, which takes the focus away. The list takes focus back only if the
    // editor had it, not when the user has moved elsewhere.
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
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            closeEditor(key != Qt::Key_Escape);
            // The key stops here, so the editor does not act on it as well.
            return true;
        }
    }
    // Leaving the editor keeps what it holds, unless a menu of its own took the focus.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        closeEditor(true);
    // The editor still handles the event itself, which works after closeEditor because its
    // deletion is deferred.
    return false;
}
