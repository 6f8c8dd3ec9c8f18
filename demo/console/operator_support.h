#pragma once
// The operator's side of the support channel for the console page: chat, and browse and file
// requests that the person at the computer decides on in the tray app. Requests and reports go to
// the worker's operator inbox ("support/operator"); the worker alone keeps "support/state.json",
// and only a request that file shows as "allowed" moves any bytes or lists any folder.
// Every answer is {"result": ...} or {"error": "..."}, the texts shown on the page as they are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvelle::demo {

// The largest file the console moves in one piece, either way.
inline constexpr std::size_t kMovedFileLimit = 64 * 1024 * 1024;

class OperatorSupport {
 public:
  explicit OperatorSupport(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The conversation and the transfers as the worker last wrote them.
  nlohmann::json state() const;

  // {"text"}: a message to the person, 1 to 4,000 UTF-16 units once trimmed.
  nlohmann::json chat(const nlohmann::json& params) const;

  // {"direction": "browse" | "download" | "upload", "path": absolute path on the computer,
  // "size": bytes (upload only)}: a new pending request; the result holds its "id".
  nlohmann::json request(const nlohmann::json& params) const;

  // {"id"}: gives up an allowed upload that the page has no file for any more; it ends
  // "cancelled".
  nlohmann::json cancel(const nlohmann::json& params) const;

  // {"id", "path"}: the entries of a folder inside the allowed browse request's folder ("path"
  // empty: that folder itself).
  nlohmann::json browse(const nlohmann::json& params) const;

  // An allowed upload's bytes: written to its path, never over an existing file, and reported.
  nlohmann::json receive(const std::string& id, std::string_view bytes) const;

  // An allowed download's bytes (reported as sent), or nothing with error set. name receives the
  // file's name.
  std::optional<std::string> send(const std::string& id, std::string& name,
                                  std::string& error) const;

 private:
  // The transfer of id when the console moves it, it goes in that direction and is allowed now.
  std::optional<nlohmann::json> allowedTransfer(const std::string& id, const char* direction,
                                                std::string& error) const;
  bool report(const nlohmann::json& request) const;

  std::filesystem::path folder_;
};

// Whether candidate, once symbolic links are resolved, is folder or lies inside it; false when
// either does not exist.
bool WithinFolder(const std::filesystem::path& folder, const std::filesystem::path& candidate);

}  // namespace orvelle::demo
