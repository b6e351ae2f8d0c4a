// The routes of jobs (Jobs.h): POST /jobs, GET|DELETE /jobs/{id}, GET /jobs/{id}/events (Server-
// Sent Events) and GET /jobs/{id}/result.
#pragma once

#include "Jobs.h"
#include "RouteTable.h"

#include <atomic>
#include <vector>

namespace kestrovane::service {

std::vector<TRoute> JobRoutes(TJobs& jobs, const TConversions& conversions, const std::atomic<bool>& draining);

}  // namespace kestrovane::service
