// One request line routed through the whole window helper against the fake desktop (which checks
// the rules a real desktop enforces), with encoders that only report sizes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fake_desktop.h"
#include "helper_fixture.h"
#include "routing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelle::window_helper;
  namespace fakes = orvelle::window_helper::testing;
  // One main thread for the whole run: starting one per input would cost more than the input.
  static fakes::FakeMainThread mainThread;
  // Declared before the desktop, whose end waits for its late completions, which still encode.
  fakes::FakeEncoders encoders;
  fakes::FakeDesktop desktop;
  desktop.content = fakes::StandardContent();
  desktop.mainThread = mainThread.id();
  Helper helper{desktop, mainThread, encoders.asEncoders()};
  helper.contentTimeout = 0.2;
  helper.captureTimeout = 0.2;
  RouteLine(helper, std::string_view(reinterpret_cast<const char*>(data), size));
  // A held button is released when the input ends, as the reader does.
  RouteLine(helper, "{\"method\":\"releasePointer\"}\n");
  // A broken rule (a second press of a held button, main-thread work elsewhere) is a finding.
  if (!desktop.violations().empty() || !mainThread.violations().empty()) std::abort();
  return 0;
}
