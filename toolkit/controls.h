#pragma once
// The window and its plain controls.
//
//   TForm(parent = nullptr)          a top-level window, fixed client area, close box only
//     setCaption(s), caption(), setClientSize(w, h), centreOnDesktop(), show()
//     setTabOrder(a, b), queueCall(fn), closeLater()
//     OnCloseQuery() -> bool         false keeps the form open
//     CanDropFile() -> bool, OnDropFile(path)   a drop of one local file
//   TGroupBox(parent)                a single-line frame round its children, no caption
//   TEdit(parent)                    a one-line display field: setText(s), text()
//   TButton(caption, parent)         OnClick(Sender)
//   TProgressBar(parent)             setMax(n) (below the minimum: "TProgressBar property out
//                                    of range"), max(), min(), setPosition(n), position(),
//                                    showPosition()
//   every control: setGeometry(x, y, w, h), setEnabled(b), isEnabled()

// The backend: the Win32 common controls in the Windows build, Qt Widgets everywhere else. Both
// declare these classes with these members (interface_check.cpp holds them to it); each adds what
// its own drawing and tests need.
#if defined(QUELLBRAND_TOOLKIT_WIN32)
#include "toolkit/win32/controls.h"
#else
#include "toolkit/qt/controls.h"
#endif
