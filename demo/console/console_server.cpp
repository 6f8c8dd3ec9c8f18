/*
 * Answers the console page's HTTP requests on loopback and passes them to the window helper, the
 * display tool or the operator support. The constructor registers the routes, bind() fixes the
 * port and serve() then blocks until stop(). The pre-routing check in allowed() compares Host and
 * Origin with the bound port, so bind() must come before serve(). JSON endpoints share one wrapper
 * that parses the body and serialises the answer, while file bytes bypass it. Helper, tool and
 * ping requests also note viewing, which updateViewing() brings up to date at its caller's pace.
 */
#include "console_server.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>

#include "access_guard.h"
#include "child_process.h"
#include "helper_link.h"
#include "json_io.h"
#include "operator_support.h"
#include "page_files.h"
#include "viewing_report.h"

namespace orvelle::demo {

namespace {

// A file the console moves, or a clipboard image of 4 MB as Base64 with its request around it.
constexpr std::size_t kRequestLimit = kMovedFileLimit + 1024 * 1024;
// The tool waits up to about 2 s for a copy; the rest is start-up and a large image.
constexpr auto kToolLimit = std::chrono::seconds(15);

nlohmann::json ConsoleError(const char* message) { return {{"error", message}}; }

// Decides whether a helper request counts as controlling the computer. In doubt an "input" request
// does: params that are no object, or a validateOnly of 1 or "true" instead of the boolean true,
// still count as control.
bool IsInput(const nlohmann::json& request) {
  const auto method = request.value("method", nlohmann::json());
  if (method == "releasePointer") return true;
  if (method != "input") return false;
  // A check that only focuses the target is not control.
  const auto params = request.value("params", nlohmann::json::object());
  return !params.is_object() || !params.contains("validateOnly") || params["validateOnly"] != true;
}

}  // namespace

struct ConsoleServer::State {
  httplib::Server http;
  std::string token;
  ConsolePrograms programs;
  HelperLink helper;
  ViewingReport viewing;
  OperatorSupport support;
  int port = -1;
  // The web server runs handlers on several threads, so one request may look up a title while
  // another replaces the listing.
  std::mutex titlesMutex;
  std::map<std::string, std::string> titles;  // windowId -> title, from the last listing

  // In the initialisers programs means the parameter. It is copied into the member, not moved,
  // because helper still reads its path from the parameter afterwards.
  State(const std::string& folder, ConsolePrograms programs, std::string token)
      : token(std::move(token)),
        programs(programs),
        helper(programs.helper),
        viewing(folder),
        support(folder) {}

  // Gives the title to report for a request. With "42" listed as "Editor", windowId "42" gives
  // "Editor"; an id absent from the last listing gives the id itself, and a request without a
  // string windowId gives an empty title.
  std::string titleOf(const nlohmann::json& request) {
    const auto params = request.value("params", nlohmann::json::object());
    if (!params.is_object() || !params.contains("windowId") || !params["windowId"].is_string())
      return "";
    std::lock_guard lock(titlesMutex);
    auto found = titles.find(params["windowId"].get<std::string>());
    return found == titles.end() ? params["windowId"].get<std::string>() : found->second;
  }

  void rememberTitles(const nlohmann::json& reply) {
    // An error reply returns here and leaves the titles of the last good listing in place.
    if (!reply.contains("result") || !reply["result"].is_object()) return;
    const auto& windows = reply["result"].value("windows", nlohmann::json::array());
    if (!windows.is_array()) return;
    std::lock_guard lock(titlesMutex);
    // Each listing replaces the one before, so closed windows do not keep their titles.
    titles.clear();
    for (const auto& entry : windows) {
      if (entry.is_object() && entry.value("id", nlohmann::json()).is_string() &&
          entry.value("title", nlohmann::json()).is_string()) {
        titles[entry["id"].get<std::string>()] = entry["title"].get<std::string>();
      }
    }
  }

  nlohmann::json askHelper(const nlohmann::json& request) {
    const auto now = ViewingReport::Clock::now();
    // Noted before the helper is asked, because its answer can take many seconds and the viewing
    // or control has begun by then. It therefore counts even when the helper fails.
    viewing.noteViewing(now, titleOf(request));
    if (IsInput(request)) viewing.noteControlling(now);
    nlohmann::json reply = helper.request(request);
    if (request.value("method", nlohmann::json()) == "windows") rememberTitles(reply);
    return reply;
  }

  nlohmann::json askTool(const nlohmann::json& request) {
    viewing.noteViewing(ViewingReport::Clock::now(), "");
    // Each request runs the tool afresh. No output value means that it could not be started or
    // overran kToolLimit; output that is no JSON object gets the separate error below.
    auto output = RunChild({programs.tool}, CompactJson(request), kToolLimit);
    if (!output) return ConsoleError("The display tool did not answer.");
    auto reply = ParseJsonObject(*output);
    return reply ? *reply : ConsoleError("The display tool gave a malformed reply.");
  }

  // The token, the Host and the Origin; a refused request learns nothing more than "Forbidden.".
  bool allowed(const httplib::Request& request) {
    // The closing slash is part of the comparison, so a longer first path segment that merely
    // begins with the token fails. With token ab12 the prefix is /ab12/: /ab12/ping passes on its
    // first six characters, and /ab12 is refused as too short.
    const std::string prefix = "/" + token + "/";
    if (!HostAllowed(request.get_header_value("Host"), port)) return false;
    // Kept optional so that OriginAllowed can tell a missing header from an empty one.
    std::optional<std::string> origin;
    if (request.has_header("Origin")) origin = request.get_header_value("Origin");
    if (!OriginAllowed(origin, port)) return false;
    return request.path.size() >= prefix.size() &&
           TokenMatches(std::string_view(request.path).substr(0, prefix.size()), prefix);
  }

  void routes() {
    http.set_payload_max_length(kRequestLimit);
    // A reply goes out as headers and then a body; with Nagle's algorithm the body waits for the
    // browser's delayed acknowledgement of the headers, about 40 ms a frame on loopback.
    http.set_tcp_nodelay(true);
    // Runs before any route is matched. The route patterns below accept any run of hex digits in
    // the token's place and rely on this check; they also need the token to be lower-case hex, or
    // no route would match.
    http.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          if (allowed(request)) return httplib::Server::HandlerResponse::Unhandled;
          response.status = 403;
          response.set_content("Forbidden.", "text/plain");
          return httplib::Server::HandlerResponse::Handled;
        });
    http.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
      // The page needs nothing from elsewhere and must not be framed by other pages.
      response.set_header("Content-Security-Policy",
                          "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
      response.set_header("Cache-Control", "no-store");
      // The page's address contains the token, and this keeps it out of the Referer header of
      // requests the page causes.
      response.set_header("Referrer-Policy", "no-referrer");
    });
    // The name may be empty, as for the bare /TOKEN/ address. Digits, capitals and further slashes
    // do not match, so such paths never reach the lookup.
    http.Get(R"(/[0-9a-f]+/([a-z.]*))", [](const httplib::Request& request,
                                           httplib::Response& response) {
      auto file = FindPageFile(request.matches[1].str());
      if (!file) {
        response.status = 404;
        return;
      }
      response.set_content(std::string(file->content), std::string(file->mimeType).c_str());
    });
    // Wraps a function from JSON object to JSON reply as a handler. The function is captured by
    // copy because the handler outlives this call. Failures travel as an "error" member in an
    // ordinary 200 reply, so the page must look at the body and not at the status.
    auto json = [](auto answer) {
      return [answer](const httplib::Request& request, httplib::Response& response) {
        auto object = ParseJsonObject(request.body);
        nlohmann::json reply = object ? answer(*object) : ConsoleError("Invalid request.");
        response.set_content(CompactJson(reply), "application/json");
      };
    };
    http.Post(R"(/[0-9a-f]+/helper)",
              json([this](const nlohmann::json& r) { return askHelper(r); }));
    http.Post(R"(/[0-9a-f]+/tool)", json([this](const nlohmann::json& r) { return askTool(r); }));
    // The content is ignored, but the wrapper still requires the body to be a JSON object;
    // otherwise no viewing is noted.
    http.Post(R"(/[0-9a-f]+/ping)", json([this](const nlohmann::json&) {
                viewing.noteViewing(ViewingReport::Clock::now(), "");
                return nlohmann::json{{"result", nlohmann::json::object()}};
              }));
    http.Post(R"(/[0-9a-f]+/support)",
              json([this](const nlohmann::json&) { return support.state(); }));
    http.Post(R"(/[0-9a-f]+/chat)",
              json([this](const nlohmann::json& r) { return support.chat(r); }));
    http.Post(R"(/[0-9a-f]+/request)",
              json([this](const nlohmann::json& r) { return support.request(r); }));
    http.Post(R"(/[0-9a-f]+/cancel)",
              json([this](const nlohmann::json& r) { return support.cancel(r); }));
    http.Post(R"(/[0-9a-f]+/browse)",
              json([this](const nlohmann::json& r) { return support.browse(r); }));
    // File bodies travel as they are; the id names the allowed request they belong to.
    http.Post(R"(/[0-9a-f]+/upload/([0-9A-F-]{36}))",
              [this](const httplib::Request& request, httplib::Response& response) {
                auto reply = support.receive(request.matches[1].str(), request.body);
                response.set_content(CompactJson(reply), "application/json");
              });
    http.Get(R"(/[0-9a-f]+/download/([0-9A-F-]{36}))",
             [this](const httplib::Request& request, httplib::Response& response) {
               std::string name, error;
               auto bytes = support.send(request.matches[1].str(), name, error);
               if (!bytes) {
                 // A successful body is raw file bytes, so the status is what tells the page that
                 // this one is an error in JSON.
                 response.status = 409;
                 response.set_content(CompactJson(ConsoleError(error.c_str())), "application/json");
                 return;
               }
               // Moved, since a copy would hold a large file in memory twice.
               response.set_content(std::move(*bytes), "application/octet-stream");
             });
  }
};

ConsoleServer::ConsoleServer(const std::string& runtimeFolder, ConsolePrograms programs,
                             std::string token)
    : state_(std::make_unique<State>(runtimeFolder, std::move(programs), std::move(token))) {
  state_->routes();
}

// Defined here, where State is complete; unique_ptr could not delete it from the header.
ConsoleServer::~ConsoleServer() = default;

// Stores the port actually bound, since allowed() checks against it: 0 becomes the system's
// choice, 8080 stays 8080 on success, and a failure leaves -1.
int ConsoleServer::bind(int port) {
  if (port == 0) {
    state_->port = state_->http.bind_to_any_port("127.0.0.1");
  } else {
    state_->port = state_->http.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  return state_->port;
}

void ConsoleServer::serve() { state_->http.listen_after_bind(); }

void ConsoleServer::stop() { state_->http.stop(); }

void ConsoleServer::updateViewing() {
  // The first time comes from the same clock that stamps the viewing and control notes, so the two
  // can be compared; wall-clock time is passed separately.
  state_->viewing.update(ViewingReport::Clock::now(), std::chrono::system_clock::now());
}

}  // namespace orvelle::demo
