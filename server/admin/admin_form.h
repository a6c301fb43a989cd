#pragma once

#include "store/catalogue_entry.h"

#include <map>
#include <string>
#include <string_view>

namespace CatalogueServer::AdminForm {

using Fields = std::multimap<std::string, std::string, std::less<>>;

// An application/x-www-form-urlencoded body; repeated names keep their order.
Fields parse(std::string_view body);
std::string value(const Fields &fields, std::string_view name);

// The value of the named cookie in a Cookie header, empty when it is not there.
std::string_view cookie(std::string_view header, std::string_view name);

// A resource as the edit form posts it; method rows left wholly blank are dropped.
CatalogueEntry entryFrom(const Fields &fields);

// The form field a rule's complaint is about: category, title, password, time_added,
// downloads or description; "" when it concerns the whole resource.
std::string fieldOfProblem(std::string_view problem);

} // namespace CatalogueServer::AdminForm
