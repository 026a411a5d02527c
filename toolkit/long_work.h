#pragma once
// Work that runs on the window's thread for longer than a person waits without a sign, such as
// copying a large file. For its first half second nothing changes. After that the wait cursor
// shows, and each step() keeps the windows painted by dispatching the waiting events, while
// every input (mouse, keys, wheel, touch, drag and drop) is dropped, so no click, key or drop
// starts anything meanwhile, nor afterwards.
//
//   TLongWork: step() -> bool        true once the work counts as long
//              setGraceMs(ms)        how long work may run before it counts as long

// The backend: the Win32 common controls in the Windows build, Qt Widgets everywhere else. Both
// declare these classes with these members (interface_check.cpp holds them to it); each adds what
// its own drawing and tests need.
#if defined(QUELLBRAND_TOOLKIT_WIN32)
#include "toolkit/win32/long_work.h"
#else
#include "toolkit/qt/long_work.h"
#endif
