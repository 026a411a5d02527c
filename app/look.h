#pragma once
// The window's look: its face, its colours named by role, and what each kind of control wears.
// The layout and the handlers live in Main.cpp; what things look like lives here.

#include <QColor>
#include <QFont>

class QWidget;
class TListView;

namespace look {

inline const QColor kWindowGreen(19, 68, 22);       // the window's background
inline const QColor kBorderGrey(160, 160, 160);     // single-line borders, disabled captions
inline const QColor kGridGrey(128, 128, 128);       // the list's grid lines
inline const QColor kFaceGrey(240, 240, 240);       // button and column-header faces
inline const QColor kButtonEdgeGrey(112, 112, 112); // a button's border
inline const QColor kPressedBlue(204, 228, 247);    // a button held down
inline const QColor kTroughGrey(230, 230, 230);     // the progress bar's empty part
inline const QColor kChunkGreen(6, 176, 37);        // its filled part

// Tahoma at a pixel height; a sans face stands in where Tahoma is not installed.
QFont tahoma(int pixels, bool bold);

// The window: dark green, Tahoma 9 px bold, which its boxes and buttons take over.
void dressForm(QWidget* form);
// The entry list and the display fields are white on black, in every state.
void dressList(TListView* list);
void dressField(QWidget* field);
void dressButton(QWidget* button);
void dressProgressBar(QWidget* bar);

} // namespace look
