// VelmarWindowHelper: serves display, window, capture and input requests for the connection
// worker on the X11 desktop.

#include "helper.h"
#include "program.h"
#include "x11/x11_desktop.h"

int main(int argc, char** argv) {
  using namespace orvelle::window_helper;
  return RunWindowHelper(
      argc, argv, [] { return MakeX11Desktop(); }, RealEncoders());
}
