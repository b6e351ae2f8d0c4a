// The service's log: one JSON object a line on standard error, whoever writes it (the start and
// the stop, requests, the pool's doings, the HTTP library's own messages), so that one parser
// reads it all. Every line begins with its time (RFC 3339, UTC) and its level.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kestrovane::service {

enum class TLogLevel { Info, Warning, Error };

void WriteLogLine(const nlohmann::json& line, TLogLevel level = TLogLevel::Info);

// "2026-03-01T09:30:00.123Z"
std::string Rfc3339Now();

}  // namespace kestrovane::service
