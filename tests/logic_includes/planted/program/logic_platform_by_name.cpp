// Reaches a platform header through an include path that holds the platform folder.
#include "x11_thing.h"
