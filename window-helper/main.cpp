// VelmarWindowHelper: serves display, window, capture and input requests for the connection
// worker on the desktop it finds: a Wayland compositor with the protocols the helper needs,
// else the X11 display (which answers that no display is available when there is none).

#include "helper.h"
#include "program.h"
#include "wayland/wayland_desktop.h"
#include "x11/x11_desktop.h"

int main(int argc, char** argv) {
  using namespace orvelle::window_helper;
  return RunWindowHelper(
      argc, argv,
      []() -> std::unique_ptr<Desktop> {
        if (auto desktop = MakeWaylandDesktop()) return desktop;
        return MakeX11Desktop();
      },
      RealEncoders());
}
