#pragma once

// How the fixed-size window follows the display's scale factor: by whole factors, with
// fonts at the size the form was made for. Call before the application object is made.
namespace DisplayScaling {
void prepare();
}
