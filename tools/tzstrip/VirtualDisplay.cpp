#include "VirtualDisplay.h"

#include <X11/Xlib.h>

namespace tzstrip
{

void VirtualDisplay::ignoreXErrors()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

} // namespace tzstrip
