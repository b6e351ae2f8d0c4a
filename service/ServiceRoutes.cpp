#include "ServiceRoutes.h"

#include "Caseless.h"
#include "PdfRoutes.h"
#include "PeerRoute.h"

namespace kestrovane::service {

namespace {

// Refusals before the body; none lets the form be read. The tasks on PDFs need no office
// server: they wait in a line of their own, whose being full refuses them.
std::optional<TAnswer> BeforeConversion(TConvertRoute route, const TConversions& conversions, bool draining,
                                        const TRequestHead& head, bool pdfTask = false) {
    if (draining) return ErrorAnswer(route, 503, "draining", "the service is stopping");
    if (pdfTask ? conversions.PdfTasks().Full() : conversions.QueueFull())
        return QueueFullAnswer(route, pdfTask ? "the PDF tasks' queue is full; try again later"
                                              : "the queue is full; try again later");
    const char* type = head.Header("Content-Type");
    if (!type || !StartsCaseless(type, "multipart/form-data"))
        return ErrorAnswer(route, 415, "bad-form", "the body must be a multipart/form-data form");
    return std::nullopt;
}

}  // namespace

TRouteTable ServiceRoutes(TConversions& conversions, TMetrics& metrics, const std::atomic<bool>& draining,
                          std::function<TGauges()> gauges) {
    const std::vector<std::string> read = {"GET", "HEAD"};
    const auto metricsHandler = [&metrics, gauges](const TRequestHead&) -> std::optional<TAnswer> {
        return TAnswer{200, "text/plain; version=0.0.4; charset=utf-8", {}, metrics.Text(gauges()), {}, {}};
    };
    const auto conversion = [&](TConvertRoute route) {
        return [&conversions, &draining, route](const TRequestHead& head) {
            return BeforeConversion(route, conversions, draining, head);
        };
    };
    const auto converted = [](TConvertRoute route) -> TFormAnswer {
        return [route](const TForm& form, const std::shared_ptr<const TUploadFolder>& folder, const std::string& outputName,
                       TConversions& conversions, const std::function<bool()>& keepWaiting, TConversionRecord& record) {
            return ConvertAnswer(route, form, folder, outputName, conversions, keepWaiting, record);
        };
    };
    std::vector<TRoute> routes = {
        {.Path = "/health",
         .Methods = read,
         .Handler = [&conversions, &draining](const TRequestHead& head) -> std::optional<TAnswer> {
             // What each server is and why it is down is for those with a credential.
             const bool detail = head.HasArgument("detail");
             if (detail && !head.Authorized()) return head.Unauthorized(TConvertRoute::Tool);
             return HealthAnswer(conversions, draining, detail);
         },
         .Open = true},
        {.Path = "/version",
         .Methods = read,
         .Handler = [](const TRequestHead&) -> std::optional<TAnswer> { return VersionAnswer(); }},
        {.Path = "/metrics", .Methods = read, .Handler = metricsHandler},
        {.Path = "/prometheus/metrics", .Methods = read, .Handler = metricsHandler},
        {.Path = "/convert", .Methods = {"POST"}, .Handler = conversion(TConvertRoute::Tool), .Convert = TConvertRoute::Tool,
         .Form = converted(TConvertRoute::Tool)},
        {.Path = KPeerPath, .Methods = {"POST"}, .Handler = conversion(TConvertRoute::Peer), .Convert = TConvertRoute::Peer,
         .Form = converted(TConvertRoute::Peer)},
    };
    for (const TPdfRoute& pdf : PdfRoutes(draining))
        routes.push_back({.Path = pdf.Path,
                          .Methods = {"POST"},
                          .Handler = [&conversions, &draining](const TRequestHead& head) {
                              return BeforeConversion(TConvertRoute::Peer, conversions, draining, head, true);
                          },
                          .Convert = TConvertRoute::Peer,
                          .Form = pdf.Answer});
    return TRouteTable(std::move(routes));
}

}  // namespace kestrovane::service
