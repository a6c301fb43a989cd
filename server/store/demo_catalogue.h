#pragma once

#include "store/catalogue_entry.h"

#include <functional>
#include <vector>

namespace CatalogueServer::DemoCatalogue {

inline constexpr int EntryCount = 540;

// The demo catalogue a new database starts with: the same entries on every machine and every
// run, oldest first, ids left to the database.
std::vector<CatalogueEntry> generate();

// The first `count` entries of the same endless sequence, one at a time.
void generate(int count, const std::function<void(const CatalogueEntry &)> &visit);

} // namespace CatalogueServer::DemoCatalogue
