#pragma once

// How the fixed-size window follows the display's scale factor: by whole factors, with
// fonts at the size the form was made for.
namespace DisplayScaling {
// Call before the application object is made.
void prepare();
// Call once the application object stands: the settings prepare() passed to Qt through
// the environment are taken in and removed, so programs started from here (a browser for
// a link, a file manager for a folder) see the user's own.
void settle();
}
