#pragma once

class QFont;
class QWidget;

// How the fixed-size form follows the display's scale factor. Qt scales by whole factors
// only (at 125 % and 150 % by 1, from 175 % on by 2), so every widget stays on whole device
// pixels and no frame loses an edge; what is left of the factor, the size of the fonts
// against the 96 dpi the form was made for, the form takes itself: its geometry grows with
// the fonts, so the window is drawn at the display's scale with the proportions of 100 %.
// It grows the same way with a desktop font larger than the 9 points it was made for.

namespace DisplayScaling {
// Call before the application object is made.
void prepare();
// Call once the application object stands: the settings prepare() passed to Qt through
// the environment are removed again.
void settle();
// Call once the application object stands, before the windows are made: where the
// desktop's font is larger than the 9 points the form was laid out for (GNOME's 11 points,
// a Windows set to larger text), the form grows with it. Without the call the form follows
// the display's resolution alone.
void follow_desktop_font(const QFont &font);
// The factor the form is laid out at for the screen of the widget: its font resolution
// against 96 dpi, to the nearest eighth, times the desktop font's growth.
double form_factor(const QWidget *widget);
// Multiplies the form's own geometry by the factor: the window's fixed size, every widget
// placed by hand, and the margins and spacing of the form's layouts. Qt's own parts of
// widgets (a table's scroll bars, a combo box's list) and widgets placed by a layout are
// left to their owners.
void scale_form(QWidget *window, double factor);
// A length of the form at the factor, in whole pixels.
int scaled(int length, double factor);
}
