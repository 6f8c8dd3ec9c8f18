// Qt is allowed here, X11 is not.
#include <QString>
#include <xcb/xcb.h>
