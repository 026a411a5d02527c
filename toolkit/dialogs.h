#pragma once
// The open-file and save-file dialogs, which remember the folder chosen the time before, and the
// script that lets tests answer them in place of a user.
//
//   TOpenDialog(owner), TSaveDialog(owner)
//     setName(s), setFilter("Description|pattern|..."), setFileName(path), fileName(),
//     execute() -> bool              true when the user confirmed a file
//   DialogScript: answer(path, onShown), cancel(), pending(), shown(), reset()

// The backend: the Win32 common controls in the Windows build, Qt Widgets everywhere else. Both
// declare these classes with these members (interface_check.cpp holds them to it); each adds what
// its own drawing and tests need.
#if defined(QUELLBRAND_TOOLKIT_WIN32)
#include "toolkit/win32/dialogs.h"
#else
#include "toolkit/qt/dialogs.h"
#endif
