// The service's log: one JSON object a line on standard error, whoever writes it (requests,
// the pool's doings, the HTTP library's own messages), so that one parser reads it all.
#pragma once

#include <nlohmann/json.hpp>

namespace kestrovane::service {

void WriteLogLine(const nlohmann::json& line);

}  // namespace kestrovane::service
