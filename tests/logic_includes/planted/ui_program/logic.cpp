// Logic that reaches the Qt part through its header.
#include "window.h"
