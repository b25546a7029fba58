#pragma once

// True when the test runs as a Windows program under Wine. Wine reports the frame of a window as
// its own title bar would have it, while the X window manager draws another, so a window's
// frame geometry is off by some pixels there (and only there).
bool underWine();
