#include <X11/Xlib.h>
#include <QString>
