#pragma once
// The report-style list: rows of a caption and two numbers under three column headers, grid
// lines, one row selectable at a time, captions editable in place and the edited ones kept
// aside. A row is kept as its raw record and nothing else; texts are made only for the rows
// drawn or asked for.
//
//   TListItem: isValid(), index(), caption(), subItem(i)
//   TListView(parent)
//     setColumns(titles), setCaptionDecoder(decoder)
//     clear(), reserve(rows), addRow(captionField, subItem1, subItem2), count()
//     selCount(), selected(), item(index), selectRow(row), clearSelection()
//     OnSelectItem(Sender, item, selected)

// The backend: the Win32 common controls in the Windows build, Qt Widgets everywhere else. Both
// declare these classes with these members (interface_check.cpp holds them to it); each adds what
// its own drawing and tests need.
#if defined(QUELLBRAND_TOOLKIT_WIN32)
#include "toolkit/win32/list_view.h"
#else
#include "toolkit/qt/list_view.h"
#endif
