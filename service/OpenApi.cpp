#include "OpenApi.h"

#include "Credentials.h"
#include "ErrorCode.h"
#include "PeerRoute.h"
#include "Routes.h"

#include <kestrovane/Version.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace kestrovane::service {

namespace {

using nlohmann::json;

const std::string KErrorSchema = "#/components/schemas/Error";

// What each status of a refusal or a failure means to a client.
const std::map<int, std::string> KRefusals = {
    {400, "the request or its document is at fault: do not send it again as it is"},
    {401, "a credential is required"},
    {405, "another method"},
    {409, "fonts missing, with failOnMissingFonts"},
    {413, "the body, or the number of documents, is too large"},
    {415, "the body is not a multipart/form-data form"},
    {422, "the document would fail again: it broke two servers, or ran out of the service's limits"},
    {429, "the queue is full: send it again later"},
    {500, "the service failed"},
    {503, "no room, no server, or the service is stopping: send it again later (Retry-After)"},
};

// A refusal's body: JSON on the service's own routes, a line of text on the peer's.
json RefusalContent(TConvertRoute style) {
    if (style == TConvertRoute::Peer) return {{"text/plain; charset=utf-8", {{"schema", {{"type", "string"}}}}}};
    return {{"application/json", {{"schema", {{"$ref", KErrorSchema}}}}}};
}

// The statuses that a form route may refuse or fail with, past the table's own.
std::set<int> FormStatuses(TConvertRoute style) {
    std::set<int> statuses = {400, 413, 415, 422, 500, 503, style == TConvertRoute::Peer ? KPeerQueueFullStatus : 503};
    for (const TErrorCode code : request::ErrorCodes()) statuses.insert(request::HttpStatus(code));
    return statuses;
}

json FieldSchema(const TFormField& field) {
    json schema;
    switch (field.Kind) {
        case TFormField::TKind::Flag:
            schema = {{"type", "boolean"}, {"default", false}};
            break;
        case TFormField::TKind::Number:
            schema = {{"type", "integer"}};
            if (field.Lowest) schema["minimum"] = *field.Lowest;
            if (field.Highest) schema["maximum"] = *field.Highest;
            if (!field.Default.empty()) schema["default"] = std::stoll(field.Default);
            break;
        case TFormField::TKind::File:
            schema = {{"type", "string"}, {"contentMediaType", "application/octet-stream"}};
            break;
        case TFormField::TKind::Password:
            schema = {{"type", "string"}, {"format", "password"}};
            break;
        case TFormField::TKind::Text:
            schema = {{"type", "string"}};
            if (!field.Choices.empty()) schema["enum"] = field.Choices;
            if (!field.Default.empty()) schema["default"] = field.Default;
            break;
    }
    if (field.Longest) schema["maxLength"] = field.Longest;
    if (field.Repeatable) schema = {{"type", "array"}, {"items", schema}};
    schema["description"] = field.Help;
    return schema;
}

json RequestBody(const std::vector<TFormField>& fields) {
    json properties = json::object();
    for (const TFormField& field : fields) properties[field.Name] = FieldSchema(field);
    return {{"required", true},
            {"content", {{"multipart/form-data", {{"schema", {{"type", "object"}, {"properties", properties}}}}}}}};
}

// The peer's headers that its clients send, on each of its routes.
json PeerHeaders() {
    const std::pair<const std::string*, const char*> headers[] = {
        {&KPeerTraceHeader, "the client's id of the request, sent back with the answer"},
        {&KPeerOutputNameHeader, "the output's name, without extension"},
        {&KPeerWebhookUrlHeader, "where the answer goes instead of back (a host that the service allows)"},
        {&KPeerWebhookErrorUrlHeader, "where a failure goes"},
        {&KPeerWebhookMethodHeader, "the webhook's method: POST, PUT or PATCH"},
        {&KPeerWebhookErrorMethodHeader, "the failure's webhook's method"},
        {&KPeerWebhookHeadersHeader, "a JSON object of headers for the webhook's request"},
    };
    json parameters = json::array();
    for (const auto& [name, help] : headers)
        parameters.push_back({{"name", *name}, {"in", "header"}, {"required", false}, {"description", help},
                              {"schema", {{"type", "string"}}}});
    return parameters;
}

std::string OperationId(const std::string& method, const std::string& path) {
    std::string id = method;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char c : path) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id;
}

json Responses(const TRoute& route) {
    const TConvertRoute style = route.Convert.value_or(TConvertRoute::Tool);
    json responses = json::object();
    const auto refusal = [&](int status) {
        const std::string key = std::to_string(status);
        if (responses.contains(key)) return;
        json& refused = responses[key] = {{"description", KRefusals.at(status)}, {"content", RefusalContent(style)}};
        if (status == 503 || status == 429)
            refused["headers"]["Retry-After"] = {{"description", "seconds to wait"}, {"schema", {{"type", "integer"}}}};
        if (status == 405)
            refused["headers"]["Allow"] = {{"description", "the route's methods"}, {"schema", {{"type", "string"}}}};
    };
    if (route.Doc.Answers.empty()) responses["default"] = {{"description", "not described"}};
    for (const TRouteAnswer& answer : route.Doc.Answers) {
        if (answer.Status >= 400 && answer.Types.empty()) {
            refusal(answer.Status);
            continue;
        }
        json& described = responses[std::to_string(answer.Status)] = {{"description", answer.Description}};
        for (const std::string& type : answer.Types) described["content"][type] = json::object();
    }
    if (!route.Open) refusal(401);
    // Content-Length and Transfer-Encoding together, on any route.
    refusal(400);
    refusal(405);
    if (route.Form || route.Detached)
        for (const int status : FormStatuses(style)) refusal(status);
    return responses;
}

json Security(const TRoute& route) {
    if (route.Open) return json::array();
    // Those that the service was started with; with none, no credential is needed.
    return json::array({{{"bearer", json::array()}}, {{"basic", json::array()}}, {{"apiKey", json::array()}}, json::object()});
}

json Components() {
    json codes = json::array();
    for (const TErrorCode code : request::ErrorCodes()) codes.push_back(ErrorCodeName(code));
    return {
        {"schemas",
         {{"Error",
           {{"type", "object"},
            {"required", {"error"}},
            {"properties",
             {{"error",
               {{"type", "object"},
                {"required", {"code", "message"}},
                {"properties",
                 {{"code",
                   {{"type", "string"},
                    {"minLength", 1},
                    {"description", "a stable name for why: a document's failure (as the tool's --json names it), or one "
                                    "of the service's refusals (queue-full, bad-form, too-large, unauthorized...)"},
                    {"examples", codes}}},
                  {"message", {{"type", "string"}, {"minLength", 1}, {"description", "for people; may be reworded"}}}}}}}}}}}}},
        {"securitySchemes",
         {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}},
          {"basic", {{"type", "http"}, {"scheme", "basic"}}},
          {"apiKey", {{"type", "apiKey"}, {"in", "header"}, {"name", KApiKeyHeader}}}}}};
}

}  // namespace

json OpenApiDocument(const TRouteTable& table) {
    json paths = json::object();
    for (const TRoute& route : table.Routes()) {
        json& item = paths[route.Path] = json::object();
        // "/jobs/{id}": each such segment a parameter of the path.
        for (std::size_t open = route.Path.find('{'); open != std::string::npos; open = route.Path.find('{', open + 1)) {
            const std::string name = route.Path.substr(open + 1, route.Path.find('}', open) - open - 1);
            item["parameters"].push_back(
                {{"name", name}, {"in", "path"}, {"required", true}, {"description", "the " + name + " that POST gave"},
                 {"schema", {{"type", "string"}}}});
        }
        for (const std::string& method : route.Methods) {
            json operation = {{"operationId", OperationId(method, route.Path)},
                              {"summary", route.Doc.Summary.empty() ? route.Path : route.Doc.Summary},
                              {"security", Security(route)},
                              {"responses", Responses(route)}};
            if (route.Form || route.Detached) operation["requestBody"] = RequestBody(route.Doc.Fields);
            if (route.Convert == TConvertRoute::Peer) operation["parameters"] = PeerHeaders();
            std::string key = method;
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            item[key] = operation;
        }
    }
    return {{"openapi", "3.1.0"},
            {"info",
             {{"title", "Kestrovane"},
              {"version", KESTROVANE_VERSION},
              {"description", "Converts documents to PDF and other formats on LibreOffice servers; finishes PDFs."},
              {"license", {{"name", "MIT"}, {"identifier", "MIT"}}}}},
            // Relative: the service that serves this document, wherever it listens.
            {"servers", json::array({{{"url", "/"}}})},
            {"paths", paths},
            {"components", Components()}};
}

}  // namespace kestrovane::service
