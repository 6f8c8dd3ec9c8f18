// The display methods on a real X server whose modes really change: Xorg with the dummy video
// driver, openbox managing windows, and xrandr as the independent witness.

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "poll_until.h"
#include "x_properties.h"
#include "x_server.h"

// Last: Xlib's macros (None, Status...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvelle::testing {
namespace {

using nlohmann::json;

// One mode as xrandr prints it. The id is kept as decimal text so that it compares directly with
// the ids in the tool's replies.
struct WitnessMode {
  std::string id;  // decimal
  int width = 0;
  int height = 0;
  bool interlaced = false;
  bool doubleScan = false;
  bool current = false;
};

// All tests of the suite share one X server, so modes added by one test are still there for the
// next. Tests that change the resolution or the monitors put them back. Each request starts the
// tool afresh, so only the server carries state from one request to another.
class X11Displays : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XServer({XServerOptions::Kind::kXorgDummy, 1920, 1080, true});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Checked before each test because a failure in the shared setup would not stop the tests; here
  // the server's own error text is reported.
  void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

  static std::vector<std::string> env() { return {"DISPLAY=" + server_->display()}; }

  static json tool(const json& request) {
    auto result = RunProcess({DISPLAY_TOOL_PATH}, request.dump(), env(), 20);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Parsing without exceptions turns unreadable output into a discarded value, so the caller's
    // comparison fails instead of the test being thrown out of.
    return json::parse(result.out, nullptr, false);
  }

  // A failing command is recorded as a test failure but does not stop the test; the caller still
  // gets whatever was printed.
  static std::string Run(const std::vector<std::string>& argv) {
    auto result = RunProcess(argv, "", env(), 20);
    EXPECT_EQ(result.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << "\n"
                                << result.err;
    return result.out;
  }

  // The first monitor as `xrandr --listmonitors` sees it: its name and first output.
  static std::pair<std::string, std::string> firstMonitor() {
    std::istringstream in(Run({"xrandr", "--listmonitors"}));
    std::string line;
    std::getline(in, line);  // "Monitors: N"
    std::getline(in, line);  // " 0: +*DUMMY0 1920/508x1080/286+0+0  DUMMY0"
    std::smatch m;
    // The flags + and * before the name are skipped, then the name is captured, the geometry
    // passed over and the first output captured. The sample line above gives DUMMY0 for both.
    EXPECT_TRUE(std::regex_search(line, m, std::regex(R"(\d+: [+*]*(\S+) \S+\s+(\S+))"))) << line;
    return {m[1], m[2]};
  }

  // The atom that names a monitor, from xlsatoms.
  static std::string atomOf(const std::string& name) {
    // xlsatoms prints the atom's number, a tab and the name, so the text before the tab is the
    // decimal number that the tool uses as display id.
    std::string out = Run({"xlsatoms", "-name", name});
    return out.substr(0, out.find('\t'));
  }

  // Every mode of an output in xrandr's order, from `xrandr --verbose`.
  static std::vector<WitnessMode> outputModes(const std::string& output) {
    std::istringstream in(Run({"xrandr", "--verbose"}));
    std::vector<WitnessMode> modes;
    std::string line;
    bool inOutput = false;
    // Matches the first line of a mode and captures its hexadecimal id and everything after the
    // clock rate, where the flags stand.
    std::regex header(R"(^\s+\S+ \((0x[0-9a-f]+)\)\s+[0-9.]+MHz(.*)$)");
    std::regex width(R"(^\s+h: width\s+(\d+))"), height(R"(^\s+v: height\s+(\d+))");
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
        // An unindented line starts a new section. The space after the name keeps DUMMY1 from also
        // matching an output called DUMMY10.
        inOutput = line.rfind(output + " ", 0) == 0;
        continue;
      }
      if (!inOutput) continue;
      std::smatch m;
      if (std::regex_search(line, m, header)) {
        WitnessMode mode;
        // xrandr prints the id in hexadecimal and the tool in decimal: 0x4a becomes "74".
        mode.id = std::to_string(std::stoul(m[1], nullptr, 16));
        std::string flags = m[2];
        mode.interlaced = flags.find("Interlace") != std::string::npos;
        mode.doubleScan = flags.find("DoubleScan") != std::string::npos;
        mode.current = flags.find("*current") != std::string::npos;
        modes.push_back(mode);
      } else if (!modes.empty() && std::regex_search(line, m, width)) {
        modes.back().width = std::stoi(m[1]);
      } else if (!modes.empty() && std::regex_search(line, m, height)) {
        modes.back().height = std::stoi(m[1]);
      }
    }
    return modes;
  }

  static void addMode(const std::string& output, const std::string& name,
                      const std::vector<std::string>& timings) {
    // The mode is first created on the server and then attached to the output; only after the
    // second step does the output offer it. The timings are the clock, four horizontal and four
    // vertical values, then flags. Names must be new, as the modes are not removed again.
    std::vector<std::string> argv = {"xrandr", "--newmode", name};
    argv.insert(argv.end(), timings.begin(), timings.end());
    Run(argv);
    Run({"xrandr", "--addmode", output, name});
  }

  // Both ids are sent as JSON strings; numbers are refused, as UnknownIdsChangeNothing shows.
  static json switchMode(const std::string& display, const std::string& mode) {
    return tool({{"method", "resolution"}, {"params", {{"displayId", display}, {"modeId", mode}}}});
  }

  static std::string screenSize() {
    std::smatch m;
    std::string out = Run({"xrandr", "--current"});
    // Reads the size of the whole screen, which with several monitors is larger than any one of
    // them. If nothing matches, the result is just "x", which equals no real size.
    std::regex_search(out, m, std::regex(R"(current (\d+) x (\d+))"));
    return m[1].str() + "x" + m[2].str();
  }

  static XServer* server_;
};

XServer* X11Displays::server_ = nullptr;

TEST_F(X11Displays, ListsTheModesThatXrandrReportsFilteredAndOncePerSize) {
  auto [monitor, output] = firstMonitor();
  // A second mode of a size the output already has, modes just under 640 x 480, and usable-
  // looking sizes that are interlaced or double-scan.
  addMode(output, "dup1024", {"60", "1024", "1048", "1184", "1344", "768", "771", "777", "806"});
  addMode(output, "narrow", {"25", "639", "656", "752", "800", "480", "490", "492", "525"});
  addMode(output, "low", {"25", "640", "656", "752", "800", "479", "490", "492", "525"});
  addMode(output, "interlaced",
          {"40", "1000", "1040", "1120", "1300", "700", "701", "704", "730", "Interlace"});
  addMode(output, "doublescan",
          {"40", "1010", "1040", "1120", "1300", "350", "351", "354", "365", "DoubleScan"});

  // Read after the modes were added, so the expectation is computed from the same set that the
  // tool will see.
  std::vector<WitnessMode> all = outputModes(output);
  json expected = json::array();
  std::set<std::pair<int, int>> seen;
  std::string currentSize;
  // The current size is found in a pass of its own, because a size is marked as current even when
  // the mode listed for it is another one of the same dimensions.
  for (const auto& m : all) {
    if (m.current) currentSize = std::to_string(m.width) + "x" + std::to_string(m.height);
  }
  for (const auto& m : all) {
    if (m.width < 640 || m.height < 480 || m.interlaced || m.doubleScan) continue;
    // The first mode of a size wins, in xrandr's order. The filters come first, so a rejected
    // interlaced mode does not use up its size for a usable one after it.
    if (!seen.insert({m.width, m.height}).second) continue;
    std::string size = std::to_string(m.width) + "x" + std::to_string(m.height);
    expected.push_back({{"id", m.id},
                        {"width", m.width},
                        {"height", m.height},
                        {"current", size == currentSize ? 1 : 0}});
  }
  // The witness itself must show what the rules act on.
  auto named = [&](int w, int h) {
    return std::count_if(all.begin(), all.end(),
                         [&](const WitnessMode& m) { return m.width == w && m.height == h; });
  };
  // If the server had not accepted these modes, the comparison below would pass without testing
  // the filters or the removal of duplicates.
  ASSERT_GE(named(1024, 768), 2);
  ASSERT_EQ(named(639, 480), 1);
  ASSERT_EQ(named(1000, 700), 1);
  ASSERT_FALSE(currentSize.empty());

  json reply = tool({{"method", "displays"}});
  ASSERT_EQ(reply["displays"].size(), 1u) << reply;
  const json& display = reply["displays"][0];
  // The display's id is the atom of its monitor's name, looked up here by a separate program.
  EXPECT_EQ(display["id"], atomOf(monitor));
  EXPECT_EQ(display["title"], "Display 1");
  EXPECT_EQ(std::to_string(display["width"].get<int>()) + "x" +
                std::to_string(display["height"].get<int>()),
            currentSize);
  EXPECT_EQ(display["modes"], expected);
}

TEST_F(X11Displays, ResolutionReallySwitchesBothWaysAndMeasuresTheNewSize) {
  auto [monitor, output] = firstMonitor();
  std::string id = atomOf(monitor);
  json modes = tool({{"method", "displays"}})["displays"][0]["modes"];
  // Returns an empty string for a size the tool does not list, which the assertion in the loop
  // turns into a clear failure.
  auto modeOf = [&](int w, int h) -> std::string {
    for (const auto& m : modes) {
      if (m["width"] == w && m["height"] == h) return m["id"];
    }
    return "";
  };
  struct Step {
    int width, height;  // shrinking first, then growing past the starting size
  } steps[] = {{1024, 768}, {2560, 1600}, {1920, 1080}};
  for (const auto& step : steps) {
    std::string size = std::to_string(step.width) + "x" + std::to_string(step.height);
    SCOPED_TRACE(size);
    std::string mode = modeOf(step.width, step.height);
    ASSERT_FALSE(mode.empty());
    EXPECT_EQ(switchMode(id, mode), (json{{"width", step.width}, {"height", step.height}}));
    // The tool's reply alone could merely repeat the request; xrandr confirms the screen size here
    // and the active mode id below.
    EXPECT_EQ(screenSize(), size);
    auto witness = outputModes(output);
    auto current = std::find_if(witness.begin(), witness.end(),
                                [](const WitnessMode& m) { return m.current; });
    // Must be fatal, since the iterator is dereferenced on the next line.
    ASSERT_NE(current, witness.end());
    EXPECT_EQ(current->id, mode);
    // A display is measured through the same method as a window, its id marked by the "display:"
    // prefix.
    EXPECT_EQ(tool({{"method", "geometry"}, {"params", {{"windowId", "display:" + id}}}}),
              (json{{"sourceWidth", step.width}, {"sourceHeight", step.height}}));
  }
}

// Where each monitor lies, by its output's name, from `xrandr --listmonitors`.
std::map<std::string, std::string> MonitorPlaces(const std::string& listing) {
  std::map<std::string, std::string> places;
  // Keeps the pixel sizes and offsets and drops the millimetres: "1920/508x1080/286+0+0  DUMMY0"
  // becomes the place "1920x1080+0+0" under the key DUMMY0.
  std::regex line(R"((\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)\s+(\S+))");
  for (std::sregex_iterator m(listing.begin(), listing.end(), line), end; m != end; ++m) {
    places[(*m)[5]] =
        (*m)[1].str() + "x" + (*m)[2].str() + "+" + (*m)[3].str() + "+" + (*m)[4].str();
  }
  return places;
}

// As the desktops' display settings do: the monitors to the right of and below the switched one
// move with its edges, so that none overlaps it and no gap opens.
TEST_F(X11Displays, MonitorsBesideTheSwitchedOneStayEdgeToEdge) {
  auto [monitor, output] = firstMonitor();
  const std::string id = atomOf(monitor);
  // The two other outputs are given this mode by name before they can be switched on with it.
  Run({"xrandr", "--addmode", "DUMMY1", "1024x768"});
  Run({"xrandr", "--addmode", "DUMMY2", "1024x768"});
  // One command sets all three, forming an L: DUMMY1 touches the right edge of the first monitor
  // at x = 1920 and DUMMY2 its lower edge at y = 1080.
  Run({"xrandr", "--output", output, "--mode", "1920x1080", "--pos", "0x0", "--output", "DUMMY1",
       "--mode", "1024x768", "--pos", "1920x0", "--output", "DUMMY2", "--mode", "1024x768", "--pos",
       "0x1080"});
  struct Restore {
    // A destructor, so that the cleanup also runs when a fatal assertion leaves the test early.
    // The outputs go off first, because the screen can shrink to 1920 x 1080 only once no monitor
    // lies beyond that.
    ~Restore() {
      Run({"xrandr", "--output", "DUMMY1", "--off", "--output", "DUMMY2", "--off"});
      Run({"xrandr", "--fb", "1920x1080"});
    }
  } restore;
  // Confirms the starting layout, so that a later mismatch is due to the switch and not to this
  // setup.
  ASSERT_EQ(MonitorPlaces(Run({"xrandr", "--listmonitors"})),
            (std::map<std::string, std::string>{{output, "1920x1080+0+0"},
                                                {"DUMMY1", "1024x768+1920+0"},
                                                {"DUMMY2", "1024x768+0+1080"}}));
  json displays = tool({{"method", "displays"}})["displays"];
  auto modeOf = [&](int w, int h) -> std::string {
    for (const auto& d : displays) {
      // Three displays are listed now and may share sizes, so only the modes of the one being
      // switched are searched.
      if (d["id"] != id) continue;
      for (const auto& m : d["modes"]) {
        if (m["width"] == w && m["height"] == h) return m["id"];
      }
    }
    return "";
  };
  struct Step {
    int width, height;
    std::map<std::string, std::string> places;
    std::string screen;
  } steps[] = {
      {1024,
       768,
       {{output, "1024x768+0+0"}, {"DUMMY1", "1024x768+1024+0"}, {"DUMMY2", "1024x768+0+768"}},
       "2048x1536"},
      {1920,
       1080,
       {{output, "1920x1080+0+0"}, {"DUMMY1", "1024x768+1920+0"}, {"DUMMY2", "1024x768+0+1080"}},
       "2944x1848"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.screen);
    const std::string mode = modeOf(step.width, step.height);
    ASSERT_FALSE(mode.empty());
    EXPECT_EQ(switchMode(id, mode), (json{{"width", step.width}, {"height", step.height}}));
    EXPECT_EQ(MonitorPlaces(Run({"xrandr", "--listmonitors"})), step.places);
    EXPECT_EQ(screenSize(), step.screen);
  }
}

TEST_F(X11Displays, ARefusedSwitchReportsTheCodeAndKeepsTheFormerMode) {
  auto [monitor, output] = firstMonitor();
  // 8192 x 8192 needs more frame buffer than the dummy device has.
  addMode(output, "toolarge",
          {"1500", "8192", "8200", "8300", "8400", "8192", "8200", "8300", "8400"});
  std::string before = screenSize();
  std::string mode;
  for (const auto& m : outputModes(output)) {
    // The id comes from xrandr, not from the tool's list, so the test does not depend on whether
    // the tool would offer this mode.
    if (m.width == 8192) mode = m.id;
  }
  ASSERT_FALSE(mode.empty());
  json reply = switchMode(atomOf(monitor), mode);
  std::smatch m;
  // Kept in a named string because the match results point into it. A reply without an error
  // becomes an empty string, which the pattern below rejects.
  std::string error = reply.value("error", "");
  ASSERT_TRUE(std::regex_match(
      error, m, std::regex(R"(macOS could not apply this resolution \((-?\d+)\)\.)")))
      << reply;
  // The code may be negative, but 0 would mean success.
  EXPECT_NE(m[1], "0");
  EXPECT_EQ(screenSize(), before);
  auto witness = outputModes(output);
  // A switch that turns the output off before setting the new mode could fail halfway and leave it
  // dark while the screen size stays the same, so an active mode is checked for separately.
  EXPECT_TRUE(std::any_of(witness.begin(), witness.end(), [](const WitnessMode& w) {
    return w.current;
  })) << "the output was left without a mode";
}

TEST_F(X11Displays, UnknownIdsChangeNothing) {
  auto [monitor, output] = firstMonitor();
  std::string id = atomOf(monitor);
  // A real mode of the real display, so that in the second request below only the display id is
  // wrong.
  std::string mode = tool({{"method", "displays"}})["displays"][0]["modes"][1]["id"];
  std::string before = screenSize();
  const char* select = "Select an available display and resolution. Refresh if a monitor changed.";
  EXPECT_EQ(switchMode(id, "999999"), (json{{"error", select}}));
  EXPECT_EQ(switchMode("1", mode), (json{{"error", select}}));
  // Both ids are valid here but sent as JSON numbers, and they are refused just like unknown ones.
  EXPECT_EQ(tool({{"method", "resolution"},
                  {"params", {{"displayId", std::stoul(id)}, {"modeId", std::stoul(mode)}}}}),
            (json{{"error", select}}));
  // Checked once after all three requests, so it shows that none of them changed the screen.
  EXPECT_EQ(screenSize(), before);
}

TEST_F(X11Displays, AVirtualMonitorIsASecondDisplayWithoutModes) {
  // The geometry reads as 500 pixels (100 mm) by 400 pixels (80 mm) at offset 100, 50; "none"
  // means that no output belongs to it.
  Run({"xrandr", "--setmonitor", "SIDE", "500/100x400/80+100+50", "none"});
  std::string side = atomOf("SIDE");
  json reply = tool({{"method", "displays"}});
  // Removed before the first fatal assertion, so that a failure there does not leave a second
  // monitor for later tests.
  Run({"xrandr", "--delmonitor", "SIDE"});
  ASSERT_EQ(reply["displays"].size(), 2u) << reply;
  const json* entry = nullptr;
  for (const auto& d : reply["displays"]) {
    if (d["id"] == side) entry = &d;
  }
  ASSERT_TRUE(entry);
  // The listing gives width 0 for a monitor without modes, although the geometry request below
  // measures the same monitor as 500 x 400.
  EXPECT_EQ((*entry)["width"], 0);
  EXPECT_EQ((*entry)["modes"], json::array());
  // Created again for the measurement. The same name stands for the same atom, so the id looked up
  // earlier still fits.
  Run({"xrandr", "--setmonitor", "SIDE", "500/100x400/80+100+50", "none"});
  EXPECT_EQ(tool({{"method", "geometry"}, {"params", {{"windowId", "display:" + side}}}}),
            (json{{"sourceWidth", 500}, {"sourceHeight", 400}}));
  Run({"xrandr", "--delmonitor", "SIDE"});
}

// A window of the test's own, managed by openbox.
class TestWindow {
 public:
  // Creates the window without showing it; mapManaged() does that. If the connection fails,
  // display() is null and the other methods must not be called, which is why the tests assert it
  // first.
  TestWindow(const std::string& display, int width, int height) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 40, 30, width, height, 0, 0, 0);
    XStoreName(dpy_, window_, "geometry test");
  }
  ~TestWindow() {
    // Closing the connection also destroys the window on the server, so no test window outlasts
    // its test.
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* display() const { return dpy_; }
  Window id() const { return window_; }

  bool listed() {
    // The window manager keeps this list on the root window, so finding the id there shows that it
    // has taken the window over.
    const std::vector<unsigned long> clients = orvelle::testing::ReadListProperty(
        dpy_, DefaultRootWindow(dpy_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return std::find(clients.begin(), clients.end(), window_) != clients.end();
  }

  bool viewable() {
    XWindowAttributes a;
    // IsViewable requires that the window and all its ancestors are mapped, so a window inside a
    // hidden frame does not count.
    return XGetWindowAttributes(dpy_, window_, &a) && a.map_state == IsViewable;
  }

  // Maps the window and waits until openbox manages it (the server fixture hands the server out
  // only once openbox handles map requests).
  bool mapManaged() {
    XMapWindow(dpy_, window_);
    // XSync sends the request and waits until the server has handled it. The window manager acts
    // on it later and in its own time, so both conditions are polled.
    XSync(dpy_, False);
    return PollUntil([&] { return listed() && viewable(); });
  }

 private:
  Display* dpy_ = nullptr;
  Window window_ = None;
};

TEST_F(X11Displays, GeometryMeasuresARealWindowOnlyWhileItIsOnScreen) {
  TestWindow window(server_->display(), 333, 222);
  ASSERT_TRUE(window.display());
  ASSERT_TRUE(window.mapManaged());
  XWindowAttributes witness;
  // The expected size is read from the server rather than taken as 333 x 222, since a window
  // manager is free to change it.
  ASSERT_TRUE(XGetWindowAttributes(window.display(), window.id(), &witness));
  std::string id = std::to_string(window.id());
  auto measure = [&](const std::string& windowId) {
    return tool({{"method", "geometry"}, {"params", {{"windowId", windowId}}}});
  };
  json size = {{"sourceWidth", witness.width}, {"sourceHeight", witness.height}};
  // The window id is accepted with a ":1" suffix and on its own, and both forms give the same
  // size.
  EXPECT_EQ(measure(id + ":1"), size);
  EXPECT_EQ(measure(id), size);
  // An id that belongs to no window gives zeros rather than an error.
  EXPECT_EQ(measure(std::to_string(window.id() + 12345) + ":1"),
            (json{{"sourceWidth", 0}, {"sourceHeight", 0}}));

  // Shaded to its title bar: listed and viewable, but nothing of it is shown.
  TestWindow rolledUp(server_->display(), 300, 200);
  ASSERT_TRUE(rolledUp.display());
  ASSERT_TRUE(rolledUp.mapManaged());
  const std::string rolledUpId = std::to_string(rolledUp.id());
  // Measured first at full size, so that the zeros further down are due to the shading.
  EXPECT_EQ(measure(rolledUpId), (json{{"sourceWidth", 300}, {"sourceHeight", 200}}));
  ASSERT_TRUE(orvelle::testing::ShadeAndWait(rolledUp.display(), rolledUp.id()));
  // The shaded window still counts as viewable, so the map state alone cannot tell the tool that
  // nothing is shown.
  EXPECT_TRUE(rolledUp.viewable());
  EXPECT_EQ(measure(rolledUpId), (json{{"sourceWidth", 0}, {"sourceHeight", 0}}));

  // Minimised: still a managed client, but no longer on screen.
  XIconifyWindow(window.display(), window.id(), DefaultScreen(window.display()));
  XSync(window.display(), False);
  // Minimising is carried out by the window manager, so the test waits until it has taken effect
  // before measuring.
  ASSERT_TRUE(PollUntil([&] { return !window.viewable(); }));
  // The window remains in the client list, so being listed is not enough for the tool to report a
  // size.
  EXPECT_TRUE(window.listed());
  EXPECT_EQ(measure(id + ":1"), (json{{"sourceWidth", 0}, {"sourceHeight", 0}}));
}

}  // namespace
}  // namespace orvelle::testing
