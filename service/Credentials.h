// Who may use the service: a bearer token, HTTP Basic, or an X-Api-Key header, any one of those
// configured; none configured lets everybody in.
#pragma once

#include "Answer.h"
#include "Routes.h"
#include "ServiceOptions.h"

#include <functional>

namespace kestrovane::service {

extern const char* const KApiKeyHeader;

// header: the request's header of that name, or null.
bool Authorized(const TServiceOptions& options, const std::function<const char*(const char*)>& header);

// 401 with a WWW-Authenticate challenge for each scheme configured.
TAnswer CredentialsRefusal(const TServiceOptions& options, TConvertRoute route);

}  // namespace kestrovane::service
