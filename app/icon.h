#pragma once

#include <QImage>

// The program's icon, drawn at any size: a green archive drawer with a table of entries.
QImage drawIcon(int size);
