/*
 * Sends all the requests before waiting for any reply, pairing cookies[i] with names[i].
 */
#include "x11/atoms.h"

#include <cstring>
#include <vector>

#include "x11/reply.h"

namespace orvelle::x11 {

bool InternAtoms(xcb_connection_t* connection, std::span<const AtomName> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const auto& [atom, name] : names) {
    // `false` is only_if_exists: a name the server doesn't know yet is created.
    cookies.push_back(xcb_intern_atom(connection, false, std::strlen(name), name));
  }
  bool all = true;
  // Carries on after a failure, so that the later atoms are still stored.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto reply = Await(connection, xcb_intern_atom_reply, cookies[i])) {
      *names[i].first = reply->atom;
    } else {
      all = false;
    }
  }
  return all;
}

}  // namespace orvelle::x11
