#include "controller_fixture.h"
