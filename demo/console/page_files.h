#pragma once
// The console's page (index.html, console.js, console.css from demo/console/page), built into the
// program so that it serves the page of its own version from wherever it lies.

#include <optional>
#include <string_view>

namespace orvelle::demo {

struct PageFile {
  std::string_view content;
  std::string_view mimeType;
};

// The file under that name ("" is index.html), or nothing.
std::optional<PageFile> FindPageFile(std::string_view name);

}  // namespace orvelle::demo
