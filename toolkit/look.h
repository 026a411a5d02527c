#pragma once
// What a window looks like, as plain values: colours and fonts by role. The application says
// which; each backend dresses its controls by its own means.

#include <cstdint>
#include <string_view>

class TButton;
class TEdit;
class TForm;
class TListView;
class TProgressBar;

struct TColor {
    std::uint8_t red, green, blue;
};

// A face at a pixel height; the backend lets a sans face stand in where it is not installed.
struct TFontFace {
    std::string_view face;
    int pixels;
    bool bold;
};

struct TLook {
    TColor window;     // the form's background
    TColor line;       // single-line borders, disabled captions
    TColor grid;       // the list's grid lines
    TColor face;       // button and column-header faces
    TColor buttonEdge; // a button's border
    TColor pressed;    // a button held down
    TColor trough;     // the progress bar's empty part
    TColor chunk;      // its filled part
    TColor textBack;   // the list and the display fields, in every state
    TColor text;
    TColor caption;     // button and header captions
    TFontFace formFont; // the form's, which its boxes and buttons take over
    TFontFace textFont; // the list's and the fields'
};

void dressForm(TForm& form, const TLook& look);
void dressList(TListView& list, const TLook& look);
void dressField(TEdit& field, const TLook& look);
void dressButton(TButton& button, const TLook& look);
void dressProgressBar(TProgressBar& bar, const TLook& look);
