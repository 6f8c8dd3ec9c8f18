// The wiring may name the platform.
#include <X11/Xlib.h>

#include "x11/x11_thing.h"
