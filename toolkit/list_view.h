#pragma once
// A report-style list: rows of a caption and sub-items, one row selectable at a time, built to
// take a million rows appended one by one while the window stays responsive. The rows live in
// one compact text store; appended rows reach the view in batches, at most one per frame.

#include "toolkit/application.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStringList>
#include <QTableView>
#include <QTimer>

#include <cstdint>
#include <functional>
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

class TListRows final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TListRows(QObject* parent);

    void setColumns(const QStringList& titles);
    void clear();
    void reserve(int rows);
    void add(const QString& caption, const QString& subItem1, const QString& subItem2);
    int count() const { return static_cast<int>(m_rowStarts.size()) - 1; }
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
    QStringList m_titles;
    // Every row's texts back to back; row r's fields start at m_fieldStarts[3r .. 3r+2] and the
    // row ends where the next begins.
    std::vector<char16_t> m_text;
    std::vector<std::uint32_t> m_fieldStarts;
    std::vector<std::size_t> m_rowStarts{0};
    // Captions the user edited in place.
    std::unordered_map<int, QString> m_editedCaptions;
    int m_shown = 0;
    QTimer m_handOverTimer;
};

class TListView : public QTableView {
    Q_OBJECT
public:
    explicit TListView(QWidget* parent);

    void setColumns(const QStringList& titles) { m_rows->setColumns(titles); }

    // The row services the commands use.
    void clear() { m_rows->clear(); }
    void reserve(int rows) { m_rows->reserve(rows); }
    void addRow(const QString& caption, const QString& subItem1, const QString& subItem2) {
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
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void shareColumnWidth();
    void fitRowHeight();
    // The selection shows only while the list has focus.
    void showSelection(bool shown);
    void reportSelection(const QItemSelection& selected, const QItemSelection& deselected);

    TListRows* m_rows;
    bool m_settingPalette = false;
};
