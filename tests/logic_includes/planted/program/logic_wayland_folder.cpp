#include "wayland/wayland_thing.h"
