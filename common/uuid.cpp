/*
 * Draws a random UUID with libuuid and writes it in upper case.
 */
#include "uuid.h"

#include <uuid/uuid.h>

namespace orvelle {

std::string RandomUuid() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // 36 characters and the closing NUL.
  char text[37];
  uuid_unparse_upper(bytes, text);
  return text;
}

}  // namespace orvelle
