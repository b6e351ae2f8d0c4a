// The route that answers as the peer service does, for its clients: where it is, the headers
// it reads and sends, its form fields, and how it refuses (plain text, and 429 for a full queue).
#pragma once

#include "Answer.h"
#include "FormOptions.h"

#include <set>
#include <string>
#include <vector>

namespace kestrovane::service {

extern const std::string KPeerPath;
// A client's id of the request, sent back with the answer and written to the log.
extern const std::string KPeerTraceHeader;
// The name, without extension, that the client wants for the output.
extern const std::string KPeerOutputNameHeader;
// Where the answer goes instead of back (Webhook.h), and how.
inline const std::string KPeerWebhookUrlHeader = "Gotenberg-Webhook-Url";
inline const std::string KPeerWebhookErrorUrlHeader = "Gotenberg-Webhook-Error-Url";
inline const std::string KPeerWebhookMethodHeader = "Gotenberg-Webhook-Method";
inline const std::string KPeerWebhookErrorMethodHeader = "Gotenberg-Webhook-Error-Method";
inline const std::string KPeerWebhookHeadersHeader = "Gotenberg-Webhook-Extra-Http-Headers";

constexpr int KPeerQueueFullStatus = 429;

// The peer's fields as the options of the conversion that they stand for; raises EHttpError
// 400 naming the field for one that the service cannot honour. The embeds are the files
// uploaded to attach to the PDF. A route that takes only some of the fields names them in
// only; the others are unknown there.
TConversionPlan PeerRoutePlan(const TFields& fields, const std::vector<request::TEmbeddedFile>& embeds = {},
                              const std::set<std::string, std::less<>>* only = nullptr);

// The fields that the peer's office route knows, for the checks that go through each.
std::vector<std::string> PeerFieldNames();

// The fields of the peer's route as its description tells them, or those of only.
std::vector<TFormField> PeerRouteFields(const std::set<std::string, std::less<>>* only = nullptr);

// The message and a line end, as text.
TAnswer PeerErrorAnswer(int status, const std::string& message);

}  // namespace kestrovane::service
