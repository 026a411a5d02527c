#pragma once
// The application object, Application(): the event loop, the program's title and icon, the
// dispatch of waiting events during long loops, the stop message box, and the one place where a
// failure that leaves an event handler is caught and handed to whoever reports it.
//
// Strings at this interface are UTF-8 std::string, the archive layer's own: the handlers pass
// names, numbers, paths and failure texts between the two with no conversion, and each backend
// converts once at its edge (QString on Qt, UTF-16 for the W functions on Win32). A path is the
// string the file layer opens.
//
//   TObject                          what a handler's Sender points at
//   initialize(programName), createForm<Form>(), runLoop(), finish()   the forms live until
//   finish() setIdentity(className, desktopId), setTitle(title), title(), useProgramIcon()
//   processMessages()                dispatches what waits, at most about every millisecond
//   modalShown()                     a dialog or a message box holds the windows now
//   showStopMessage(caption, text)   modal, stop icon and OK, owned by the main form
//   setExceptionHandler(handler), handleException(failure), run(handler)

// The backend: the Win32 common controls in the Windows build, Qt Widgets everywhere else. Both
// declare these classes with these members (interface_check.cpp holds them to it); each adds what
// its own drawing and tests need.
#if defined(QUELLBRAND_TOOLKIT_WIN32)
#include "toolkit/win32/application.h"
#else
#include "toolkit/qt/application.h"
#endif
