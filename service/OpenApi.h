// The service's description for machines: an OpenAPI 3.1 document made from the route table,
// each route with its methods, its form's fields (the option table's, the peer's), its answers
// and the table's and the forms' refusals, each with its status, content type and error shape.
#pragma once

#include "RouteTable.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kestrovane::service {

inline const std::string KOpenApiPath = "/openapi.json";

nlohmann::json OpenApiDocument(const TRouteTable& table);

}  // namespace kestrovane::service
