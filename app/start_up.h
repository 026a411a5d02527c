#pragma once
// What the program is to the desktop and to its user before its window exists: its names, its
// title, its icon, and where a failure that leaves a command is shown.

void setUpApplication();
