#include "toolkit/list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <new>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace {
// Rows appended during this long reach the view together. The view's work for a batch has a
// part that grows with the rows it already holds, so the window widens with them (a batch per
// frame throughout would make a long load's cost grow with the square of its rows); and a part
// that grows with the rows handed over, so a batch never holds more than the view takes in
// about a frame, and the window keeps answering.
constexpr int kHandOverMs = 16;
constexpr int kRowsPerFrame = 1000000;
constexpr qint64 kBatchBudgetNs = 12000000;
constexpr int kSmallestBatch = 16384;
constexpr int kFields = 3;
const QColor kSelection(0, 120, 215);
} // namespace

#ifdef MADV_HUGEPAGE
namespace {
constexpr std::size_t kLargePage = 2 * 1024 * 1024;
// Smaller blocks would waste more of their last large page than they gain.
constexpr std::size_t kLargeBlock = 4 * kLargePage;
} // namespace
#endif

void* allocateRows(std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes >= kLargeBlock) {
        const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        if (void* block = std::aligned_alloc(kLargePage, rounded)) {
            ::madvise(block, rounded, MADV_HUGEPAGE);
            return block;
        }
        throw std::bad_alloc();
    }
#endif
    return ::operator new(bytes);
}

void freeRows(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes >= kLargeBlock) {
        std::free(block);
        return;
    }
#endif
    ::operator delete(block, bytes);
}

QString TListItem::caption() const {
    return m_list->text(m_index, 0);
}

QString TListItem::subItem(int i) const {
    return m_list->text(m_index, i + 1);
}

TListRows::TListRows(QObject* parent) : QAbstractTableModel(parent) {
    m_handOverTimer.setSingleShot(true);
    m_handOverTimer.setInterval(kHandOverMs);
    connect(&m_handOverTimer, &QTimer::timeout, this, &TListRows::handOver);
}

void TListRows::setColumns(const QStringList& titles) {
    beginResetModel();
    m_titles = titles;
    endResetModel();
}

void TListRows::clear() {
    m_handOverTimer.stop();
    m_handOverDue = false;
    beginResetModel();
    // Give the memory back: the next archive may be far smaller.
    decltype(m_rows)().swap(m_rows);
    m_editedCaptions.clear();
    m_shown = 0;
    endResetModel();
}

void TListRows::reserve(int rows) {
    if (rows > 0)
        m_rows.reserve(static_cast<std::size_t>(rows));
}

void TListRows::startHandOverWindow() {
    m_handOverDue = true;
    m_handOverTimer.start(kHandOverMs * (1 + m_shown / kRowsPerFrame));
}

QString TListRows::text(int row, int column) const {
    if (row < 0 || row >= count() || column < 0 || column >= kFields)
        return {};
    const Row& fields = m_rows[static_cast<std::size_t>(row)];
    if (column > 0)
        return QString::number(fields.subItems[column - 1]);
    const auto edited = m_editedCaptions.find(row);
    if (edited != m_editedCaptions.end())
        return edited->second;
    const std::string_view bytes(fields.caption.data(),
                                 std::find(fields.caption.begin(), fields.caption.end(), '\0') -
                                     fields.caption.begin());
    QString caption(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    if (m_decode)
        m_decode(bytes, reinterpret_cast<char16_t*>(caption.data()));
    else
        caption = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return caption;
}

void TListRows::handOver() {
    m_handOverTimer.stop();
    m_handOverDue = false;
    if (m_shown == count())
        return;
    QElapsedTimer took;
    took.start();
    const int rows = count() - m_shown;
    beginInsertRows({}, m_shown, count() - 1);
    m_shown = count();
    endInsertRows();
    const qint64 ns = took.nsecsElapsed();
    if (rows >= kSmallestBatch && ns > 0)
        m_largestBatch = static_cast<int>(
            std::clamp<qint64>(rows * kBatchBudgetNs / ns, kSmallestBatch, 1 << 24));
}

int TListRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shown;
}

int TListRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QVariant TListRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return text(index.row(), index.column());
}

bool TListRows::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole)
        return false;
    m_editedCaptions[index.row()] = value.toString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant TListRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_titles.size())
        return m_titles[section];
    return {};
}

Qt::ItemFlags TListRows::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() == 0)
        flags |= Qt::ItemIsEditable;
    return flags;
}

TListView::TListView(QWidget* parent) : QTableView(parent), m_rows(new TListRows(this)) {
    setModel(m_rows);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setShowGrid(true);
    // Tab leaves the list for the next control.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);

    // Every row is as high as the next, so a jump deep into a long list costs nothing.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fitRowHeight();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSortIndicatorShown(false);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TListView::reportSelection);
}

void TListView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    // A new palette from outside: keep the selection as hidden or shown as focus says.
    if (event->type() == QEvent::PaletteChange && !m_settingPalette)
        showSelection(hasFocus());
    if (event->type() == QEvent::FontChange)
        fitRowHeight();
}

int TListView::selCount() const {
    return static_cast<int>(selectionModel()->selectedRows().size());
}

TListItem TListView::selected() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? TListItem() : TListItem(this, rows.first().row());
}

void TListView::reportSelection(const QItemSelection& selected, const QItemSelection& deselected) {
    if (!OnSelectItem)
        return;
    const auto tell = [this](const QItemSelection& ranges, bool state) {
        for (const QItemSelectionRange& range : ranges)
            for (int row = range.top(); row <= range.bottom(); ++row)
                Application().run([&] { OnSelectItem(this, item(row), state); });
    };
    tell(deselected, false);
    tell(selected, true);
}

void TListView::fitRowHeight() {
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

void TListView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    shareColumnWidth();
}

void TListView::shareColumnWidth() {
    const int columns = m_rows->columnCount();
    if (columns == 0)
        return;
    const int width = viewport()->width();
    const int share = width / columns;
    for (int c = 0; c < columns; ++c)
        setColumnWidth(c, c == 0 ? share + width % columns : share);
}

void TListView::focusInEvent(QFocusEvent* event) {
    showSelection(true);
    QTableView::focusInEvent(event);
}

void TListView::focusOutEvent(QFocusEvent* event) {
    showSelection(false);
    QTableView::focusOutEvent(event);
}

void TListView::showSelection(bool shown) {
    // The palette change this makes must not bring us back here.
    m_settingPalette = true;
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Highlight,
                         shown ? kSelection : colours.color(group, QPalette::Base));
        colours.setColor(group, QPalette::HighlightedText,
                         shown ? QColor(Qt::white) : colours.color(group, QPalette::Text));
    }
    setPalette(colours);
    m_settingPalette = false;
}

QModelIndex TListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = model()->rowCount();
    if (rows == 0)
        return QTableView::moveCursor(action, modifiers);
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    switch (action) {
    case MoveHome:
        return model()->index(0, column);
    case MoveEnd:
        return model()->index(rows - 1, column);
    default:
        return QTableView::moveCursor(action, modifiers);
    }
}

void TListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier &&
        model()->rowCount() > 0 && !selectionModel()->hasSelection()) {
        const QModelIndex target = currentIndex().isValid() ? currentIndex() : model()->index(0, 0);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
        scrollTo(target);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // The focus mark: a dotted line round the whole current row, in the text colour, so it
    // shows on the black list and on the selection alike. With no current row yet it marks the
    // first, where Down goes.
    if (!hasFocus() || model()->rowCount() == 0 || model()->columnCount() == 0)
        return;
    const int current = currentIndex().isValid() ? currentIndex().row() : 0;
    const QRect row = visualRect(model()->index(current, 0))
                          .united(visualRect(model()->index(current, model()->columnCount() - 1)));
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
    painter.drawRect(row.adjusted(0, 0, -1, -1));
}

void TListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Without a current row the mark stood on the first one.
    updateRow(previous.isValid() ? previous.row() : 0);
    if (current.isValid())
        updateRow(current.row());
}

void TListView::updateRow(int row) {
    if (row < model()->rowCount())
        viewport()->update(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
}

void TListView::mousePressEvent(QMouseEvent* event) {
    // A click on empty list space clears the selection.
    if (!indexAt(event->position().toPoint()).isValid())
        clearSelection();
    QTableView::mousePressEvent(event);
}
