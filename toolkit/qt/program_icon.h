#pragma once
// The Qt backend draws the program's icon; the Win32 backend takes it from the resources.

#include <QIcon>
#include <QImage>

// The program's icon, drawn at any size: a green archive drawer with a table of entries.
QImage drawIcon(int size);

// The icon the program's windows wear: one 128 x 128 image.
QIcon programIcon();
