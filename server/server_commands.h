#pragma once

#include "server_options.h"

#include <string>

namespace CatalogueServer {

// Runs a subcommand other than serving on the catalogue at `location`: opens it as the
// subcommand needs (only import creates a missing one, and none of them seeds it) and returns
// the exit status: 0 done, 1 failed, 2 a usage error.
int runCommand(const ServerOptions &options, const std::string &location);

} // namespace CatalogueServer
