// Part of the Qt part: Qt is allowed.
#include <QWidget>
