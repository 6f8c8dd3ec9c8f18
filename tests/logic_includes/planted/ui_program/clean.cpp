// Logic without platform includes.
#include <string>
