#pragma once
// A report-style list: rows of a caption and sub-items, one row selectable at a time, built to
// take ten million rows appended one by one while the window stays responsive. A row is kept as
// its raw fields, 20 bytes whatever its texts; the texts are made only for rows that are drawn or
// asked for. Appended rows reach the view in batches, at most one per frame.

#include "toolkit/application.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStringList>
#include <QTableView>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

class TListView;

// One row of a list, by its index.
class TListItem {
public:
    TListItem() = default;
    TListItem(const TListView* list, int index) : m_list(list), m_index(index) {}

    bool isValid() const { return m_list != nullptr && m_index >= 0; }
    int index() const { return m_index; }
    QString caption() const;
    QString subItem(int i) const;

private:
    const TListView* m_list = nullptr;
    int m_index = -1;
};

// Memory for a long list's rows. Blocks of many megabytes come in the system's large pages where
// it has them, so that filling ten million rows does not fault in fifty thousand small pages.
void* allocateRows(std::size_t bytes);
void freeRows(void* block, std::size_t bytes);

template <typename T> struct TRowAllocator {
    using value_type = T;
    TRowAllocator() = default;
    template <typename U> TRowAllocator(const TRowAllocator<U>& /*other*/) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateRows(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) { freeRows(block, n * sizeof(T)); }
    template <typename U> bool operator==(const TRowAllocator<U>& /*other*/) const { return true; }
    template <typename U> bool operator!=(const TRowAllocator<U>& /*other*/) const { return false; }
};

class TListRows final : public QAbstractTableModel {
    Q_OBJECT
public:
    // A caption is at most this many single-byte characters.
    static constexpr std::size_t kCaptionBytes = 12;
    // Turns a caption's bytes into text: out holds bytes.size() units, one per byte.
    using CaptionDecoder = void (*)(std::string_view bytes, char16_t* out);

    explicit TListRows(QObject* parent);

    void setColumns(const QStringList& titles);
    void setCaptionDecoder(CaptionDecoder decoder) { m_decode = decoder; }
    void clear();
    void reserve(int rows);
    // The caption's bytes (at most kCaptionBytes, no zero byte) and two numbers, shown as
    // signed decimal text.
    void add(std::string_view caption, std::int32_t subItem1, std::int32_t subItem2) {
        Row& row = m_rows.emplace_back();
        caption.copy(row.caption.data(), kCaptionBytes);
        row.subItems[0] = subItem1;
        row.subItems[1] = subItem2;
        // The batch window opens with the first row after a hand-over, so it never closes
        // inside the dispatch that shows the previous batch. A batch that has grown as large
        // as the view can take in one go goes at once.
        if (!m_handOverDue)
            startHandOverWindow();
        else if (count() - m_shown >= m_largestBatch)
            handOver();
    }
    int count() const { return static_cast<int>(m_rows.size()); }
    QString text(int row, int column) const;

    // Hands the rows appended so far to the view.
    void handOver();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        std::array<char, kCaptionBytes> caption{}; // zero-padded
        std::int32_t subItems[2];
    };
    static_assert(sizeof(Row) == 20, "a row costs what its record costs");

    void startHandOverWindow();

    QStringList m_titles;
    CaptionDecoder m_decode = nullptr;
    std::vector<Row, TRowAllocator<Row>> m_rows;
    // Captions the user edited in place.
    std::unordered_map<int, QString> m_editedCaptions;
    int m_shown = 0;
    bool m_handOverDue = false;
    // The most rows the view takes in about a frame, as the last batches showed.
    int m_largestBatch = 1 << 20;
    QTimer m_handOverTimer;
};

class TListView : public QTableView {
    Q_OBJECT
public:
    explicit TListView(QWidget* parent);

    void setColumns(const QStringList& titles) { m_rows->setColumns(titles); }
    void setCaptionDecoder(TListRows::CaptionDecoder decoder) {
        m_rows->setCaptionDecoder(decoder);
    }

    // The row services the commands use.
    void clear() { m_rows->clear(); }
    void reserve(int rows) { m_rows->reserve(rows); }
    void addRow(std::string_view caption, std::int32_t subItem1, std::int32_t subItem2) {
        m_rows->add(caption, subItem1, subItem2);
    }
    int count() const { return m_rows->count(); }
    int selCount() const;
    TListItem selected() const;
    TListItem item(int index) const { return {this, index}; }
    QString text(int row, int column) const { return m_rows->text(row, column); }
    // For tests and the benchmark: the rows the view shows now.
    int shownCount() const { return m_rows->rowCount(); }
    void handOverRows() { m_rows->handOver(); }

    // Told of each change of a row's selected state.
    std::function<void(TObject* sender, TListItem item, bool selected)> OnSelectItem;

protected:
    // Home and End go to the first and last row.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // With no row selected, Down selects the row that has the focus mark, the first one in a
    // fresh list, instead of the one below it.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The focus mark spans the whole row: both the row it leaves and the one it goes to are
    // drawn again, whole.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void shareColumnWidth();
    void fitRowHeight();
    void updateRow(int row);
    // The selection shows only while the list has focus.
    void showSelection(bool shown);
    void reportSelection(const QItemSelection& selected, const QItemSelection& deselected);

    TListRows* m_rows;
    bool m_settingPalette = false;
};
