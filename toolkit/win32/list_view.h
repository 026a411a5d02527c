#pragma once
// The Win32 backend's report-style list (see toolkit/list_view.h): a virtual WC_LISTVIEW that
// asks for each text it draws (LVN_GETDISPINFO); the rows are kept as their raw records, 20
// bytes each, and rows appended reach the control together, at most once a frame.

#include "toolkit/win32/controls.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TListView;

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

class TListView : public TControl {
public:
    static constexpr std::size_t kCaptionBytes = 12;
    using CaptionDecoder = void (*)(std::string_view bytes, char16_t* out);

    explicit TListView(TControl* parent);

    void setColumns(const std::vector<std::string>& titles);
    void setCaptionDecoder(CaptionDecoder decoder) { m_decode = decoder; }

    void clear();
    void reserve(int rows);
    void addRow(const void* captionField, std::int32_t subItem1, std::int32_t subItem2) {
        m_rows.emplace_back(captionField, subItem1, subItem2);
        if (!m_handOverDue)
            startHandOver();
    }
    int count() const { return static_cast<int>(m_rows.size()); }
    // A cell's text, before control characters are shown as '?'.
    std::wstring text(int row, int column) const;
    int selCount() const { return m_selected >= 0 ? 1 : 0; }
    TListItem selected() const { return m_selected >= 0 ? item(m_selected) : TListItem(); }
    TListItem item(int index) const { return {this, index}; }
    int shownCount() const { return m_shown; }
    void handOverRows();

    void selectRow(int row);
    void clearSelection();
    void editCaption(int row);

    std::function<void(TObject* sender, TListItem item, bool selected)> OnSelectItem;

    void layOut() override;
    LRESULT notify(NMHDR* header) override;
    void timer() override { handOverRows(); }

private:
    struct Row {
        Row(const void* captionField, std::int32_t subItem1, std::int32_t subItem2)
            : subItems{subItem1, subItem2} {
            std::memcpy(caption.data(), captionField, kCaptionBytes);
        }
        std::array<char, kCaptionBytes> caption;
        std::int32_t subItems[2];
    };
    static_assert(sizeof(Row) == 20, "a row costs what its record costs");

    void startHandOver();
    // To the client width less reserved pixels.
    void fitColumns(int reserved = 0);
    static int columnWidth(int width, int columns, int column);
    void tell(int row, bool selected);

    CaptionDecoder m_decode = nullptr;
    std::vector<Row> m_rows;
    std::unordered_map<int, std::wstring> m_editedCaptions;
    int m_shown = 0;
    int m_selected = -1;
    int m_columns = 0;
    // The client width the columns were last fitted to.
    int m_fittedWidth = -1;
    bool m_handOverDue = false;
    // What the control took to take the last rows handed over.
    std::chrono::steady_clock::duration m_handOverTook{};
    // The text handed to the control for the cell it asked for last.
    std::wstring m_cell;
};
