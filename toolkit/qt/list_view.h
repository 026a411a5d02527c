#pragma once
// The Qt backend's report-style list (see toolkit/list_view.h): rows of a caption and sub-items
// under clickable column headers, grid lines, one row selectable at a time, captions editable in
// place. Built to take ten million rows appended one by one while the window stays responsive: a
// row is kept as its raw fields, 20 bytes whatever its texts, and nothing else is kept per row.
// Texts are made only for the rows drawn or asked for, and every row is as high as the next, so the
// view finds any row by arithmetic. Appended rows reach the screen together, at most once a frame.

#include "toolkit/qt/application.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QHeaderView;
class QLineEdit;
class QStandardItemModel;
class TListView;

// One row of a list, by its index.
class TListItem {
public:
    TListItem() = default;
    TListItem(const TListView* list, int index) : m_list(list), m_index(index) {}

    bool isValid() const { return m_list != nullptr && m_index >= 0; }
    int index() const { return m_index; }
    std::string caption() const;
    std::string subItem(int i) const;

private:
    const TListView* m_list = nullptr;
    int m_index = -1;
};

class TListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A caption is at most this many single-byte characters.
    static constexpr std::size_t kCaptionBytes = 12;
    // Turns a caption's bytes into text: out holds bytes.size() units, one per byte.
    using CaptionDecoder = void (*)(std::string_view bytes, char16_t* out);

    explicit TListView(QWidget* parent);

    void setColumns(const std::vector<std::string>& titles);
    void setCaptionDecoder(CaptionDecoder decoder) { m_decode = decoder; }
    void setGridColor(const QColor& colour);

    // The row services the commands use.
    void clear();
    void reserve(int rows);
    // The caption as a field of kCaptionBytes bytes, its text ending at the first zero byte if
    // there is one, and two numbers, shown as signed decimal text.
    void addRow(const void* captionField, std::int32_t subItem1, std::int32_t subItem2) {
        // A row that needs more room goes by a call of its own, so that a row that does not
        // keeps nothing in memory on the way.
        if (m_rows.size() == m_rows.capacity())
            addRowWithRoom(captionField, subItem1, subItem2);
        else
            m_rows.emplace_back(captionField, subItem1, subItem2);
        // The first row after a hand-over sets the next one going.
        if (!m_handOverDue)
            startHandOver();
    }
    int count() const { return static_cast<int>(m_rows.size()); }
    // A cell's text as drawn, before control characters are shown as '?'.
    QString text(int row, int column) const;
    int selCount() const { return m_selected >= 0 ? 1 : 0; }
    TListItem selected() const { return m_selected >= 0 ? item(m_selected) : TListItem(); }
    TListItem item(int index) const { return {this, index}; }
    // The rows on screen so far, and handing the rest over now (for tests and the benchmark).
    int shownCount() const { return m_shown; }
    void handOverRows();

    // Selection and the focus mark, as a click or a key would set them.
    void selectRow(int row);
    void clearSelection();
    // Opens the in-place editor on a row's caption.
    void editCaption(int row);

    // Geometry, in the viewport's coordinates. A cell's rect leaves out its grid lines.
    QHeaderView* header() const { return m_header; }
    int columnCount() const;
    int columnWidth(int column) const;
    int rowHeight() const { return m_rowHeight; }
    QRect cellRect(int row, int column) const;
    QRect rowRect(int row) const;
    int rowAt(int y) const; // -1 below the last row
    void scrollTo(int row);
    void scrollToBottom() { scrollTo(m_shown - 1); }

    // Told of each change of a row's selected state.
    std::function<void(TObject* sender, TListItem item, bool selected)> OnSelectItem;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        // Built in place, with no temporary row to copy.
        Row(const void* captionField, std::int32_t subItem1, std::int32_t subItem2)
            : subItems{subItem1, subItem2} {
            std::memcpy(caption.data(), captionField, kCaptionBytes);
        }
        std::array<char, kCaptionBytes> caption; // up to the first zero byte
        std::int32_t subItems[2];
    };
    static_assert(sizeof(Row) == 20, "a row costs what its record costs");

    void startHandOver();
    void addRowWithRoom(const void* captionField, std::int32_t subItem1, std::int32_t subItem2);
    void fitRowHeight();
    void layOut();
    void updateScrollRange();
    int firstShownRow() const;
    // A row's top in the viewport; rows far away lie just outside it.
    int rowTop(int row) const;
    int fullRowsShown() const;
    void updateRow(int row);
    // Moves the focus mark, and the selection with it, as the keys and clicks do.
    void goTo(int row);
    void setCurrent(int row);
    void tell(int row, bool selected);
    void closeEditor(bool keep);
    bool searchByKey(QKeyEvent* event);
    bool captionStartsWith(int row, const QString& wanted) const;
    void dragScrollStep();

    QStandardItemModel* m_columns;
    QHeaderView* m_header;
    QColor m_grid{Qt::gray};
    CaptionDecoder m_decode = nullptr;
    std::vector<Row> m_rows;
    // Captions the user edited in place.
    std::unordered_map<int, QString> m_editedCaptions;
    int m_shown = 0;
    bool m_handOverDue = false;
    QTimer m_handOverTimer;
    int m_rowHeight = 1;
    int m_selected = -1;
    int m_current = -1; // -1: the mark stands on the first row
    // A click on the row that was already selected edits it, once no double click follows.
    int m_pressedRow = -1;
    bool m_pressedSelected = false;
    // The focus came with a click, or with the window, just now.
    bool m_focusTakenByPress = false;
    QTimer m_editTimer;
    // A drag held above (-1) or below (1) the rows.
    int m_dragDirection = 0;
    QTimer m_dragScroll;
    // What was typed in quick succession, to find a row by its caption.
    QString m_typed;
    QElapsedTimer m_sinceTyped;
    QPointer<QLineEdit> m_editor;
    int m_editedRow = -1;
};
