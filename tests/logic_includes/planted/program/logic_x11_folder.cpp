#include "x11/x11_thing.h"
