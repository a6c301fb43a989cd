#pragma once

#include <iosfwd>
#include <string>

namespace CatalogueServer {

// `user add|passwd|remove NAME` on the catalogue at location. add and passwd read the password
// twice from input, one line each, without echo when input is a terminal. 0 on success; 1 with
// a message on errors when the catalogue, the name or the password will not do.
int runUserCommand(const std::string &location, const std::string &action, const std::string &name,
                   std::istream &input, std::ostream &errors);

// A password needs this many characters at least.
inline constexpr std::size_t MinPasswordCharacters = 12;

} // namespace CatalogueServer
