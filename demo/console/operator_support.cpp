/*
 * Carries the operator's chat and file requests to the worker and moves the bytes of transfers the
 * person has allowed. request() posts a request under a fresh id, and the page follows its
 * progress through state(). Once it is allowed, browse(), receive() or send() looks it up again by
 * id through allowedTransfer(), does the work on the file system and, for file bodies, reports the
 * outcome. The support state is loaded anew for each check, so a withdrawn permission takes effect
 * at the next one.
 */
#include "operator_support.h"

#include <algorithm>

#include <atomic_file.h>
#include <bounded_file.h>
#include <utf16.h>
#include <uuid.h>

#include "support_files.h"
#include "support_state.h"

namespace orvelle::demo {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChatLimit = 4000;
// Enough for any folder a person would browse; a larger one is cut, and the page says so.
constexpr std::size_t kEntryLimit = 5000;

nlohmann::json Error(std::string message) { return {{"error", std::move(message)}}; }
nlohmann::json Result(nlohmann::json result) { return {{"result", std::move(result)}}; }

// A missing key and a value of another type both give an empty string, so {"text": 5} is treated
// like no text at all.
std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Links are shown as links, never followed: their target may lie outside the allowed folder.
std::string Kind(const fs::directory_entry& entry) {
  std::error_code ignored;
  // Tested first because is_directory and is_regular_file follow links: a link to a folder would
  // otherwise be shown as a folder.
  if (entry.is_symlink(ignored)) return "link";
  if (entry.is_directory(ignored)) return "folder";
  if (entry.is_regular_file(ignored)) return "file";
  return "other";
}

}  // namespace

// Both paths are resolved on disk, links and ".." included, so both must exist; any failure counts
// as outside. The comparison goes by path component and not by character: /srv/ab is not within
// /srv/a, while /srv/a/b and /srv/a itself are.
bool WithinFolder(const fs::path& folder, const fs::path& candidate) {
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) return false;
  const fs::path inside = fs::canonical(candidate, error);
  if (error) return false;
  auto mismatch = std::mismatch(root.begin(), root.end(), inside.begin(), inside.end());
  return mismatch.first == root.end();
}

nlohmann::json OperatorSupport::state() const {
  nlohmann::json state = LoadSupportState(folder_);
  return Result({{"messages", state["messages"]}, {"transfers", state["transfers"]}});
}

bool OperatorSupport::report(const nlohmann::json& request) const {
  return PostOperatorRequest(folder_, request);
}

nlohmann::json OperatorSupport::chat(const nlohmann::json& params) const {
  const std::string text(TrimWhitespaceAndNewlines(Text(params, "text")));
  if (text.empty()) return Error("Type a message first.");
  // Counted in UTF-16 units after trimming, so a character outside the basic plane, such as most
  // emoji, takes two of the 4,000.
  if (Utf16Length(text) > kChatLimit) return Error("A message holds at most 4,000 characters.");
  if (!report({{"action", "message"}, {"text", text}}))
    return Error("The message could not be handed to the worker.");
  return Result(nlohmann::json::object());
}

nlohmann::json OperatorSupport::request(const nlohmann::json& params) const {
  const std::string direction = Text(params, "direction");
  if (direction != "browse" && direction != "download" && direction != "upload")
    return Error("Choose browse, download or upload.");
  const fs::path path = Text(params, "path");
  // An empty or missing path is not absolute either and is refused here. The path sent on is
  // normalised as text only, so /srv/a/../b is shown to the person as /srv/b.
  if (!path.is_absolute()) return Error("Give the full path on the computer, starting with /.");
  // A download's size is the computer's to tell, and only once the person has allowed it.
  nlohmann::json request = {{"action", "request"},
                            {"id", RandomUuid()},
                            {"direction", direction},
                            {"path", path.lexically_normal().string()},
                            {"size", 0},
                            {"movedBy", kMovedByOperator}};
  if (direction == "upload") {
    // The type is checked before the value is read, so 1.5 or "10" is refused; 0 is accepted for
    // an empty file. receive() later holds the upload to exactly this size.
    auto size = params.find("size");
    if (size == params.end() || !size->is_number_integer() || size->get<std::int64_t>() < 0 ||
        size->get<std::uint64_t>() > kMovedFileLimit)
      return Error("Choose a file of at most 64 MB to send.");
    request["size"] = *size;
  }
  if (!report(request)) return Error("The request could not be handed to the worker.");
  // The page needs this id to find the transfer in state() and to name it in later calls.
  return Result({{"id", request["id"]}});
}

// The gate for work on a transfer: it must have this id, be moved by the operator, go in the given
// direction and be in state "allowed". On success error is left untouched, and receive() relies on
// that when it takes an empty error to mean success.
std::optional<nlohmann::json> OperatorSupport::allowedTransfer(const std::string& id,
                                                               const char* direction,
                                                               std::string& error) const {
  nlohmann::json state = LoadSupportState(folder_);
  for (const nlohmann::json& transfer : state["transfers"]) {
    if (!transfer.is_object() || Text(transfer, "id") != id) continue;
    // Ends the search, so an id used for the wrong direction gets the same answer as an unknown
    // one.
    if (Text(transfer, "movedBy") != kMovedByOperator || Text(transfer, "direction") != direction)
      break;
    if (Text(transfer, "state") != "allowed") {
      error = "The person at the computer has not allowed this request (it is " +
              Text(transfer, "state") + ").";
      return std::nullopt;
    }
    // Returned as a copy, since the loaded state ends with this call.
    return transfer;
  }
  error = "There is no such request.";
  return std::nullopt;
}

nlohmann::json OperatorSupport::cancel(const nlohmann::json& params) const {
  const std::string id = Text(params, "id");
  std::string error;
  // Only an upload that is allowed at this moment can be cancelled here. Once the loaded state no
  // longer says "allowed", the check receive() makes while writing fails too.
  if (!allowedTransfer(id, "upload", error)) return Error(error);
  if (!report({{"action", "progress"}, {"id", id}, {"state", "cancelled"}}))
    return Error("The cancel could not be handed to the worker.");
  return Result(nlohmann::json::object());
}

nlohmann::json OperatorSupport::browse(const nlohmann::json& params) const {
  std::string error;
  auto transfer = allowedTransfer(Text(params, "id"), "browse", error);
  if (!transfer) return Error(error);
  const fs::path root = Text(*transfer, "path");
  // The folder comes from the allowed transfer and only the place within it from the page; without
  // a path the allowed folder itself is listed.
  const fs::path wanted = Text(params, "path").empty() ? root : fs::path(Text(params, "path"));
  // Browsing covers the folder and its subfolders, never a link out of them.
  if (!WithinFolder(root, wanted)) return Error("That folder is not inside the allowed one.");
  std::error_code failure;
  fs::directory_iterator entries(wanted, failure);
  if (failure) return Error("The folder cannot be read.");
  nlohmann::json listed = nlohmann::json::array();
  bool cut = false;
  for (fs::directory_iterator end; entries != end; entries.increment(failure)) {
    if (failure) return Error("The folder cannot be read.");
    // Checked before adding, so a folder of exactly 5,000 entries is complete and only a further
    // one sets cut.
    if (listed.size() == kEntryLimit) {
      cut = true;
      break;
    }
    const std::string kind = Kind(*entries);
    std::error_code ignored;
    // Only regular files are measured; folders, links and the rest are listed with size 0.
    const std::uintmax_t size = kind == "file" ? entries->file_size(ignored) : 0;
    listed.push_back(
        {{"name", entries->path().filename().string()}, {"kind", kind}, {"size", size}});
  }
  // Directory order is unspecified, so the names are sorted for the page. The order is by byte,
  // which puts "Zebra" before "apple". In a cut listing only the entries already taken are sorted,
  // not the first 5,000 of the folder by name.
  std::sort(listed.begin(), listed.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return a["name"].get<std::string>() < b["name"].get<std::string>();
  });
  return Result({{"path", wanted.lexically_normal().string()}, {"entries", listed}, {"cut", cut}});
}

nlohmann::json OperatorSupport::receive(const std::string& id, std::string_view bytes) const {
  std::string error;
  auto transfer = allowedTransfer(id, "upload", error);
  if (!transfer) return Error(error);
  const auto size = static_cast<std::int64_t>(bytes.size());
  // The size must match exactly: one byte more or less than allowed is refused. Nothing has been
  // written or reported at this point, so the transfer stays allowed and can be sent again.
  if (!(*transfer)["size"].is_number_integer() || (*transfer)["size"] != size)
    return Error("The file's size is not the one the person allowed.");
  const fs::path path = Text(*transfer, "path");
  // The person may cancel while the bytes are written: only a file still allowed once complete
  // is given its name.
  std::string ignored;
  // The callback loads the state again and writes its message to a separate string, so that error
  // is set only by the outcome below.
  const std::error_code written = CreateFileAtomically(
      path, bytes, 0644, [&] { return allowedTransfer(id, "upload", ignored).has_value(); });
  if (written == std::errc::file_exists) {
    error = "A file of that name already exists on the computer; it was left as it is.";
  } else if (written == std::errc::operation_canceled) {
    error =
        "The person at the computer cancelled the transfer while it was written; nothing was "
        "kept.";
  } else if (written) {
    error = "The file could not be written on the computer (" + written.message() + ").";
  }
  nlohmann::json progress = {{"action", "progress"}, {"id", id}};
  // An empty error means that the file was written. Position then equals the full size, so the
  // transfer is shown as complete.
  if (error.empty()) {
    progress.update({{"position", size}, {"state", "done"}});
  } else {
    progress.update({{"state", "failed"}, {"error", error}});
  }
  // Success and failure are both reported before answering. The answer to the page follows from
  // the write, not from whether this report was delivered.
  report(progress);
  if (!error.empty()) return Error(error);
  return Result({{"path", path.string()}, {"size", size}});
}

// Returns the whole file, or nothing with error set. A request that is not allowed ends before
// anything is read or reported, while a failed read is reported as "failed". The name is set only
// on success.
std::optional<std::string> OperatorSupport::send(const std::string& id, std::string& name,
                                                 std::string& error) const {
  auto transfer = allowedTransfer(id, "download", error);
  if (!transfer) return std::nullopt;
  const fs::path path = Text(*transfer, "path");
  auto bytes = ReadBoundedFile(path, kMovedFileLimit);
  nlohmann::json progress = {{"action", "progress"}, {"id", id}};
  if (bytes) {
    const auto size = static_cast<std::int64_t>(bytes->size());
    // The request was posted with size 0, so this report is the first to give the real size.
    progress.update({{"size", size}, {"position", size}, {"state", "done"}});
    name = path.filename().string();
  } else {
    error = "The file cannot be read: it is missing, no regular file or larger than 64 MB.";
    progress.update({{"state", "failed"}, {"error", error}});
  }
  report(progress);
  return bytes;
}

}  // namespace orvelle::demo
