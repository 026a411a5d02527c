#pragma once
// The window's look: its faces and its colours, named by role. The layout and the handlers live
// in Main.cpp; what things look like lives here, and each toolkit backend draws it.

#include "toolkit/look.h"

namespace look {

inline constexpr TLook kMainForm{
    {19, 68, 22},    // the window: dark green
    {160, 160, 160}, // single-line borders, disabled captions
    {128, 128, 128}, // the list's grid lines
    {240, 240, 240}, // button and column-header faces
    {112, 112, 112}, // a button's border
    {204, 228, 247}, // a button held down
    {230, 230, 230}, // the progress bar's empty part
    {6, 176, 37},    // its filled part
    {0, 0, 0},       // the list and the fields: white on black
    {255, 255, 255},
    {0, 0, 0},             // captions on the buttons and headers
    {"Tahoma", 9, true},   // the window's, its boxes' and buttons'
    {"Tahoma", 11, false}, // the list's and the fields'
};

} // namespace look
