#include "clean.h"

#include <cstdint>
#include <vector>
