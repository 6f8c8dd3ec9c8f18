// Part of the Qt part: Qt is allowed.
#include "window.h"

#include <QLabel>
