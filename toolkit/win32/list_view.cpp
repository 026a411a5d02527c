#include "toolkit/list_view.h"

#include <commctrl.h>

#include <algorithm>

namespace {
// Rows appended during this long reach the control together.
constexpr std::chrono::milliseconds kHandOver(16);
// A control slow to take rows (under Wine, each count it is told costs it 10 to 20 ms of
// drawing once it scrolls) is told no more often than leaves a long load twelve thirteenths of
// its time: past the first page a hand-over only moves the scroll bar.
constexpr int kHandOverShare = 12;
constexpr int kFields = 3;
} // namespace

std::string TListItem::caption() const {
    return tkwin::utf8(m_list->text(m_index, 0));
}

std::string TListItem::subItem(int i) const {
    return tkwin::utf8(m_list->text(m_index, i + 1));
}

TListView::TListView(TControl* parent) : TControl(parent) {
    // Virtual: the control keeps no row, and asks for the text of each cell it draws.
    createWindow(
        WC_LISTVIEWW,
        LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_EDITLABELS | WS_TABSTOP | WS_BORDER, 0);
    ListView_SetExtendedListViewStyle(m_handle, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT |
                                                    LVS_EX_DOUBLEBUFFER);
}

void TListView::setColumns(const std::vector<std::string>& titles) {
    for (int c = m_columns - 1; c >= 0; --c)
        ListView_DeleteColumn(m_handle, c);
    m_columns = 0;
    // Each column made as wide as fitColumns makes it, rather than widened after.
    RECT client;
    GetClientRect(m_handle, &client);
    const int width = client.right - client.left;
    const int count = static_cast<int>(titles.size());
    for (const std::string& title : titles) {
        std::wstring text = tkwin::wide(title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = text.data();
        column.cx = columnWidth(width, count, m_columns);
        column.iSubItem = m_columns;
        SendMessageW(m_handle, LVM_INSERTCOLUMNW, static_cast<WPARAM>(m_columns),
                     reinterpret_cast<LPARAM>(&column));
        ++m_columns;
    }
    m_fittedWidth = width;
}

int TListView::columnWidth(int width, int columns, int column) {
    // The columns share the width equally; the first also takes what the division leaves.
    return width / columns + (column == 0 ? width % columns : 0);
}

void TListView::layOut() {
    TControl::layOut();
    fitColumns();
}

void TListView::fitColumns(int reserved) {
    if (m_columns == 0)
        return;
    RECT client;
    GetClientRect(m_handle, &client);
    const int width = client.right - client.left - reserved;
    if (width == m_fittedWidth)
        return;
    m_fittedWidth = width;
    for (int c = 0; c < m_columns; ++c)
        ListView_SetColumnWidth(m_handle, c, columnWidth(width, m_columns, c));
}

void TListView::clear() {
    if (ListView_GetEditControl(m_handle))
        ListView_CancelEditLabel(m_handle);
    KillTimer(m_form->handle(), timerId());
    m_handOverDue = false;
    const int before = m_selected;
    m_selected = -1;
    decltype(m_rows)().swap(m_rows);
    m_editedCaptions.clear();
    m_shown = 0;
    m_handOverTook = {};
    ListView_SetItemCountEx(m_handle, 0, 0);
    fitColumns();
    (void)before;
}

void TListView::reserve(int rows) {
    if (rows > 0)
        m_rows.reserve(static_cast<std::size_t>(rows));
}

void TListView::startHandOver() {
    m_handOverDue = true;
    using std::chrono::milliseconds;
    const auto wait =
        std::max(kHandOver, std::chrono::ceil<milliseconds>(m_handOverTook * kHandOverShare));
    SetTimer(m_form->handle(), timerId(), static_cast<UINT>(wait.count()), nullptr);
}

void TListView::handOverRows() {
    KillTimer(m_form->handle(), timerId());
    m_handOverDue = false;
    if (m_shown == count())
        return;
    m_shown = count();
    const auto started = std::chrono::steady_clock::now();
    // Rows past the view's height bring the vertical scroll bar, which takes its width from the
    // columns: they share what it leaves from the start, rather than overflow into a horizontal
    // scroll bar (and narrowed once it has come, which under Wine held a load for 50 ms).
    if (!(GetWindowLongW(m_handle, GWL_STYLE) & WS_VSCROLL) &&
        m_shown > ListView_GetCountPerPage(m_handle))
        fitColumns(GetSystemMetricsForDpi(SM_CXVSCROLL, static_cast<UINT>(m_form->dpi())));
    ListView_SetItemCountEx(m_handle, m_shown, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    m_handOverTook = std::chrono::steady_clock::now() - started;
}

std::wstring TListView::text(int row, int column) const {
    if (row < 0 || row >= count() || column < 0 || column >= kFields)
        return {};
    const Row& fields = m_rows[static_cast<std::size_t>(row)];
    if (column > 0)
        return std::to_wstring(fields.subItems[column - 1]);
    const auto edited = m_editedCaptions.find(row);
    if (edited != m_editedCaptions.end())
        return edited->second;
    const std::string_view bytes(
        fields.caption.data(),
        static_cast<std::size_t>(std::find(fields.caption.begin(), fields.caption.end(), '\0') -
                                 fields.caption.begin()));
    std::wstring caption(bytes.size(), L'\0');
    if (m_decode) {
        std::array<char16_t, kCaptionBytes> units{};
        m_decode(bytes, units.data());
        std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
                  caption.begin());
    } else {
        std::transform(bytes.begin(), bytes.end(), caption.begin(),
                       [](char byte) { return wchar_t(static_cast<unsigned char>(byte)); });
    }
    return caption;
}

void TListView::selectRow(int row) {
    if (row < 0 || row >= m_shown)
        return;
    ListView_SetItemState(m_handle, row, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(m_handle, row, FALSE);
}

void TListView::clearSelection() {
    if (m_selected >= 0)
        ListView_SetItemState(m_handle, -1, 0, LVIS_SELECTED);
}

void TListView::editCaption(int row) {
    if (row < 0 || row >= m_shown)
        return;
    SetFocus(m_handle);
    ListView_EditLabel(m_handle, row);
}

void TListView::tell(int row, bool selected) {
    if (OnSelectItem)
        Application().run([&] { OnSelectItem(this, item(row), selected); });
}

LRESULT TListView::notify(NMHDR* header) {
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
        if (info->item.mask & LVIF_TEXT) {
            m_cell = text(info->item.iItem, info->item.iSubItem);
            if (info->item.iSubItem == 0)
                m_cell = tkwin::shownText(std::move(m_cell));
            info->item.pszText = m_cell.data();
        }
        return 0;
    }
    case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
        if (!(change->uChanged & LVIF_STATE))
            return 0;
        const bool was = (change->uOldState & LVIS_SELECTED) != 0;
        const bool is = (change->uNewState & LVIS_SELECTED) != 0;
        if (was == is)
            return 0;
        // A virtual list tells a change of every row at once as row -1.
        const int row = change->iItem >= 0 ? change->iItem : m_selected;
        if (row < 0)
            return 0;
        if (is) {
            const int before = m_selected;
            m_selected = row;
            if (before >= 0 && before != row)
                tell(before, false);
            tell(row, true);
        } else if (row == m_selected) {
            m_selected = -1;
            tell(row, false);
        }
        return 0;
    }
    case LVN_ODSTATECHANGED:
        return 0;
    case LVN_ENDLABELEDITW: {
        const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(header);
        // Kept aside: the archive is not changed by a caption edited in place. Windows hands
        // back the editor's text even when nothing was typed, which is the caption as shown,
        // control characters as '?': that leaves the raw name as it is.
        const int row = info->item.iItem;
        if (info->item.pszText && row >= 0 && row < count() &&
            info->item.pszText != tkwin::shownText(text(row, 0)))
            m_editedCaptions[row] = info->item.pszText;
        return TRUE;
    }
    default:
        return 0;
    }
}
