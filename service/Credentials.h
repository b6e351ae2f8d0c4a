// Who may use the service: a bearer token, HTTP Basic, or an X-Api-Key header, any one of those
// configured; none configured lets everybody in.
#pragma once

#include "Answer.h"
#include "Routes.h"
#include "ServiceOptions.h"

#include <functional>
#include <string>

namespace kestrovane::service {

extern const char* const KApiKeyHeader;

// header: the request's header of that name, or null.
bool Authorized(const TServiceOptions& options, const std::function<const char*(const char*)>& header);

// Which configured credential the request carries: "bearer", "basic" or "api-key"; empty when
// none is configured or none matches.
std::string CredentialName(const TServiceOptions& options, const std::function<const char*(const char*)>& header);

// 401 with a WWW-Authenticate challenge for each scheme configured.
TAnswer CredentialsRefusal(const TServiceOptions& options, TConvertRoute route);

}  // namespace kestrovane::service
