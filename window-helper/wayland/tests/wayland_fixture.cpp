/*
 * Runs the real helper against real windows in a sway session that belongs to one test. Witness
 * processes open coloured windows and write what happens to a record file, which is parsed anew
 * whenever a test asks for events. A test sends requests to the helper, then checks the effect
 * from outside: in the witness records, in sway's own tree, or in the pixels of a decoded capture.
 * The session has to exist before the helper and the witnesses, since both are started with its
 * environment.
 */
#include "wayland_fixture.h"

#include <png.h>
#include <stdlib.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base64.h"

namespace orvelle::window_helper::wayland::testing {

// A missing field, a bare word and a value that is no number all give 0, so check `fields` where 0
// has to be told from absent.
int WitnessEvent::number(const std::string& name) const {
  const auto it = fields.find(name);
  return it == fields.end() ? 0 : std::atoi(it->second.c_str());
}

// Returns once the process is started, before its window exists; `waitReady` waits for that.
Witness::Witness(const orvelle::testing::SwaySession& session, const std::string& folder,
                 const std::string& appId, const std::string& title, std::uint32_t colour) {
  static int made = 0;  // two witnesses may share an app id
  path_ = folder + "/" + appId + "." + std::to_string(++made) + ".record";
  char hex[16];
  // Padded to six digits, so 0x0000ff becomes `0000ff`. A 32-bit value has at most eight, which
  // fits the buffer.
  std::snprintf(hex, sizeof hex, "%06x", colour);
  pid_ = orvelle::testing::StartProcess({ORVELLE_WAYLAND_WITNESS, "--record", path_, "--app-id",
                                         appId, "--title", title, "--color", hex},
                                        session.environment(), -1, -1);
}

Witness::~Witness() { orvelle::testing::StopProcess(pid_); }

// Reads the record from its start on each call. A file that does not exist yet gives no events,
// which lets callers poll right away.
std::vector<WitnessEvent> Witness::events() const {
  std::vector<WitnessEvent> events;
  std::ifstream file(path_);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    WitnessEvent event;
    words >> event.kind;
    std::string word;
    while (words >> word) {
      // A line `ready width=640 height=480` gives the kind `ready` and two fields. Only the first
      // `=` splits, and a bare word becomes a field with an empty value.
      const auto equals = word.find('=');
      if (equals == std::string::npos) {
        event.fields[word] = "";
      } else {
        event.fields[word.substr(0, equals)] = word.substr(equals + 1);
      }
    }
    events.push_back(std::move(event));
  }
  return events;
}

// `done` sees the whole history on each poll, not just what is new, so an event from before the
// call can satisfy it.
bool Witness::waitFor(const std::function<bool(const std::vector<WitnessEvent>&)>& done,
                      double seconds) const {
  return orvelle::testing::PollUntil([&] { return done(events()); },
                                     std::chrono::duration<double>(seconds));
}

bool Witness::waitReady() const {
  return waitFor([](const std::vector<WitnessEvent>& events) {
    for (const auto& event : events) {
      if (event.kind == "ready") return true;
    }
    return false;
  });
}

HelperProcess::HelperProcess(const std::vector<std::string>& environment)
    : JsonLinesProcess({ORVELLE_WINDOW_HELPER}, environment) {}

// Gives 0xRRGGBB. Rows are packed at three bytes a pixel: at width 640, pixel (2, 1) starts at
// byte (640 + 2) * 3 = 1926. The coordinates must lie inside the picture; nothing checks them.
std::uint32_t Picture::at(int x, int y) const {
  const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// Decodes PNG or, for any other type, JPEG into the same packed RGB. Failures are reported without
// ending the test, so the caller still gets a picture, possibly without pixels.
Picture DecodeCapture(const nlohmann::json& result) {
  Picture picture;
  const auto bytes = Base64DecodeStrict(result.value("image", ""));
  if (!bytes) {
    ADD_FAILURE() << "image is not Base64";
    return picture;
  }
  if (result.value("mimeType", "") == "image/png") {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) {
      // Set after the header is read, which fills in the file's own format, and before
      // `PNG_IMAGE_SIZE`, which depends on it.
      image.format = PNG_FORMAT_RGB;
      picture.width = static_cast<int>(image.width);
      picture.height = static_cast<int>(image.height);
      picture.rgb.resize(PNG_IMAGE_SIZE(image));
      png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr);
    }
  } else {
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle, bytes->data(), bytes->size(), &picture.width, &picture.height,
                            &subsampling, &colourspace) == 0) {
      picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
      // The 0 after the width is the pitch and means packed rows, as `Picture::at` expects.
      tjDecompress2(handle, bytes->data(), bytes->size(), picture.rgb.data(), picture.width, 0,
                    picture.height, TJPF_RGB, 0);
    }
    tjDestroy(handle);
  }
  EXPECT_GT(picture.width, 0) << "undecodable " << result.value("mimeType", "");
  return picture;
}

// Compares blue, green and red separately, because JPEG does not keep colours exact. The limit is
// inclusive: 0xfa0300 is near 0xff0000 with a tolerance of 5, but not with 4.
bool Near(std::uint32_t colour, std::uint32_t expected, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int a = static_cast<int>((colour >> shift) & 0xff);
    const int b = static_cast<int>((expected >> shift) & 0xff);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

void WaylandHelperTest::SetUp() {
  session = std::make_unique<orvelle::testing::SwaySession>();
  ASSERT_TRUE(session->ok()) << session->error();
  // `mkdtemp` writes the final name over the X's, so this must be a writable array.
  char name[] = "/tmp/orvelle-witness-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  folder = name;
  std::vector<std::string> environment = session->environment();
  environment.push_back("XKB_DEFAULT_LAYOUT=us");  // the layout the key checks expect
  helper = std::make_unique<HelperProcess>(environment);
}

// Runs even when `SetUp` stopped halfway, hence the check for an empty folder. Clients go before
// the session they are connected to, and the folder goes last because witnesses write into it.
void WaylandHelperTest::TearDown() {
  helper.reset();
  witnesses.clear();
  session.reset();
  if (!folder.empty()) std::filesystem::remove_all(folder);
}

// The reference stays valid when more witnesses are opened, since the vector holds pointers;
// `TearDown` ends it.
Witness& WaylandHelperTest::openWitness(const std::string& appId, const std::string& title,
                                        std::uint32_t colour) {
  witnesses.push_back(std::make_unique<Witness>(*session, folder, appId, title, colour));
  Witness& witness = *witnesses.back();
  EXPECT_TRUE(witness.waitReady()) << appId << " drew no frame";
  // Listed once sway has placed it in the size it drew.
  EXPECT_TRUE(orvelle::testing::PollUntil([&] {
    const auto rect = swayRect(appId, witness.pid());
    if (!rect) return false;
    const auto events = witness.events();
    // Searched from the back because a witness may draw again after a resize, and only its latest
    // size can match sway's.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind == "ready") {
        return it->number("width") == (*rect)[2] && it->number("height") == (*rect)[3];
      }
    }
    return false;
  })) << appId
      << " was not placed";
  return witness;
}

// Gives an empty array after a failed request, so callers can loop over it regardless.
nlohmann::json WaylandHelperTest::listing() {
  const nlohmann::json reply = helper->request({{"method", "windows"}});
  EXPECT_TRUE(reply.contains("result")) << reply.dump();
  return reply.contains("result") ? reply["result"]["windows"] : nlohmann::json::array();
}

// Matches the end of the listed title, which may have other text in front. The first match wins,
// and an empty string means none.
std::string WaylandHelperTest::targetTitled(const std::string& title) {
  for (const auto& entry : listing()) {
    const std::string listed = entry.value("title", "");
    if (listed.size() >= title.size() &&
        listed.compare(listed.size() - title.size(), title.size(), title) == 0) {
      return entry.value("id", "");
    }
  }
  return {};
}

// The window's content area in sway's layout coordinates. `window_rect` is relative to `rect`, so
// 100 and 2 give x = 102. A pid of 0 accepts any process; where several nodes match, the last one
// visited wins.
std::optional<std::array<int, 4>> WaylandHelperTest::swayRect(const std::string& appId, pid_t pid) {
  const auto run = session->swaymsg({"-t", "get_tree"});
  const auto tree = nlohmann::json::parse(run.out, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  std::optional<std::array<int, 4>> found;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    // `app_id` can be null, and asking `value` for a string would then throw, so it is fetched as
    // json and its type checked first.
    if (node.value("app_id", nlohmann::json()).is_string() && node["app_id"] == appId &&
        (pid == 0 || node.value("pid", 0) == pid)) {
      const auto& rect = node["rect"];
      const auto& inner = node["window_rect"];
      found = std::array<int, 4>{rect["x"].get<int>() + inner["x"].get<int>(),
                                 rect["y"].get<int>() + inner["y"].get<int>(),
                                 inner["width"].get<int>(), inner["height"].get<int>()};
    }
    // Sway keeps floating windows in a list apart from the tiled ones.
    for (const char* key : {"nodes", "floating_nodes"}) {
      if (node.contains(key)) {
        for (const auto& child : node[key]) walk(child);
      }
    }
  };
  walk(tree);
  return found;
}

}  // namespace orvelle::window_helper::wayland::testing
