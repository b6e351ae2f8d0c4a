#include "ServiceRoutes.h"

#include "Caseless.h"
#include "FormOptions.h"
#include "JobRoutes.h"
#include "OpenApi.h"
#include "PdfRoutes.h"
#include "PeerRoute.h"

namespace kestrovane::service {

namespace {

const std::string KMetricsType = "text/plain; version=0.0.4; charset=utf-8";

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

TRouteTable ServiceRoutes(TConversions& conversions, TMetrics& metrics, const std::atomic<bool>& draining, TJobs& jobs,
                          std::function<TGauges()> gauges) {
    const std::vector<std::string> read = {"GET", "HEAD"};
    const auto metricsHandler = [&metrics, gauges](const TRequestHead&) -> std::optional<TAnswer> {
        return TAnswer{200, KMetricsType, {}, metrics.Text(gauges()), {}, {}};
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
    const TRouteDoc metricsDoc = {.Summary = "The service's counters, in the Prometheus text format",
                                  .Answers = {{200, {KMetricsType}, "the counters"}}};
    std::vector<TFormField> peerFields = {FilesField("files", "the documents to convert"),
                                          FilesField("embeds", "files to attach to each PDF")};
    for (TFormField& field : PeerRouteFields()) peerFields.push_back(std::move(field));
    std::vector<TRoute> routes = {
        {.Path = "/health",
         .Methods = read,
         .Handler = [&conversions, &draining](const TRequestHead& head) -> std::optional<TAnswer> {
             // What each server is and why it is down is for those with a credential.
             const bool detail = head.HasArgument("detail");
             if (detail && !head.Authorized()) return head.Unauthorized(TConvertRoute::Tool);
             return HealthAnswer(conversions, draining, detail);
         },
         .Open = true,
         .Doc = {.Summary = "The service's state: up while an office server can take a document (detail: with a credential)",
                 .Answers = {{200, {"application/json"}, "up"},
                             {503, {"application/json"}, "down: no office server, or stopping"},
                             {401, {}, "detail without a credential"}}}},
        {.Path = "/version",
         .Methods = read,
         .Handler = [](const TRequestHead&) -> std::optional<TAnswer> { return VersionAnswer(); },
         .Doc = {.Summary = "The service's version", .Answers = {{200, {VersionAnswer().ContentType}, "the version"}}}},
        {.Path = "/metrics", .Methods = read, .Handler = metricsHandler, .Doc = metricsDoc},
        {.Path = "/prometheus/metrics", .Methods = read, .Handler = metricsHandler, .Doc = metricsDoc},
        {.Path = "/convert", .Methods = {"POST"}, .Handler = conversion(TConvertRoute::Tool), .Convert = TConvertRoute::Tool,
         .Form = converted(TConvertRoute::Tool),
         .Doc = {.Summary = "Converts the documents with the tool's options",
                 .Answers = {{200, {"application/pdf", "application/zip", "application/octet-stream"},
                              "the output, or a ZIP of the outputs"}},
                 .Fields = ToolRouteFields()}},
        {.Path = KPeerPath, .Methods = {"POST"}, .Handler = conversion(TConvertRoute::Peer), .Convert = TConvertRoute::Peer,
         .Form = converted(TConvertRoute::Peer),
         .Doc = {.Summary = "Converts the documents as the peer service does, with its fields",
                 .Answers = {{200, {"application/pdf", "application/zip"}, "the PDF, or a ZIP of the PDFs"},
                             {204, {}, "taken: the answer goes to the webhook"}},
                 .Fields = peerFields}},
    };
    for (const TPdfRoute& pdf : PdfRoutes(draining))
        routes.push_back({.Path = pdf.Path,
                          .Methods = {"POST"},
                          .Handler = [&conversions, &draining](const TRequestHead& head) {
                              return BeforeConversion(TConvertRoute::Peer, conversions, draining, head, true);
                          },
                          .Convert = TConvertRoute::Peer,
                          .Form = pdf.Answer,
                          .Doc = pdf.Doc});
    for (TRoute& route : JobRoutes(jobs, conversions, draining)) routes.push_back(std::move(route));
    // The description of the table that holds it, written once the table is whole.
    const auto description = std::make_shared<std::string>();
    routes.push_back({.Path = KOpenApiPath,
                      .Methods = read,
                      .Handler = [description](const TRequestHead&) -> std::optional<TAnswer> {
                          return TAnswer{200, "application/json", {}, *description, {}, {}};
                      },
                      .Open = true,
                      .Doc = {.Summary = "This description of the service, OpenAPI 3.1",
                              .Answers = {{200, {"application/json"}, "the description"}}}});
    TRouteTable table(std::move(routes));
    *description = OpenApiDocument(table).dump(2) + "\n";
    return table;
}

}  // namespace kestrovane::service
