// What a request's form fields ask of the conversion: on /convert the tool's long options by
// name, on the peer's route the peer's fields, each a spelling of options of the same table. A
// field that the service cannot honour is refused, naming it, never ignored.
#pragma once

#include "Recipe.h"

#include <string>
#include <utility>
#include <vector>

namespace kestrovane::service {

using TFields = std::vector<std::pair<std::string, std::string>>;
using request::SplitParts;
using request::TConversionPlan;

// Raise EHttpError 400 naming the field.
TConversionPlan ToolRoutePlan(const TFields& fields);
TConversionPlan PeerRoutePlan(const TFields& fields);

}  // namespace kestrovane::service
