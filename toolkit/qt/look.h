#pragma once
// The Qt backend's dress (see toolkit/look.h): palettes, style sheets and fonts.

#include "toolkit/look.h"

#include <QColor>
#include <QFont>

namespace tkqt {

QColor colour(TColor c);
// Gives the faces the program brings to fontconfig, once; needs no toolkit, so it may run before
// the application object exists, after FcInit.
void registerFaces();
// Registers those faces where that has not been done and fills the font database, once;
// thread-safe, as the font database is.
void prepareFonts();
// The face at its pixel height; a sans face stands in where it is not installed.
QFont font(const TFontFace& wanted);

} // namespace tkqt
