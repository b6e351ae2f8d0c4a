// The service's routes: health, version, metrics, the two conversion routes, the peer's
// routes on PDFs that the client has (PdfRoutes.h), and the jobs' (JobRoutes.h).
#pragma once

#include "Conversions.h"
#include "Jobs.h"
#include "Metrics.h"
#include "RouteTable.h"

#include <atomic>
#include <functional>

namespace kestrovane::service {

// gauges: what the metrics read of the HTTP side at the time of the request.
TRouteTable ServiceRoutes(TConversions& conversions, TMetrics& metrics, const std::atomic<bool>& draining, TJobs& jobs,
                          std::function<TGauges()> gauges);

}  // namespace kestrovane::service
