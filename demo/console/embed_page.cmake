# Writes OUTPUT, a C++ file defining FindPageFile over the page files given in INPUTS (a
# ;-separated list), each kept as a raw string literal.
set(body "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" content)
  get_filename_component(name "${input}" NAME)
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  else()
    set(type "text/css; charset=utf-8")
  endif()
  string(APPEND body "  if (name == \"${name}\") return PageFile{R\"orvelle_page(${content})orvelle_page\", \"${type}\"};\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from demo/console/page by embed_page.cmake.
#include \"page_files.h\"

namespace orvelle::demo {

std::optional<PageFile> FindPageFile(std::string_view name) {
  if (name.empty()) name = \"index.html\";
${body}  return std::nullopt;
}

}  // namespace orvelle::demo
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
