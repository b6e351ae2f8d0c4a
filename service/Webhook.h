// The peer route's webhooks: the headers that ask for one, and the sending of a conversion's
// answer to the client's URL (or of its failure, as JSON, to the error URL), with a few
// attempts, each with a time limit, and no redirect followed.
#pragma once

#include "Answer.h"
#include "WebhookTarget.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::service {

struct TWebhook {
    TWebhookTarget Success;
    TWebhookTarget Failure;
    std::string Method = "POST";
    std::string ErrorMethod = "POST";
    std::vector<std::pair<std::string, std::string>> Headers;  // the client's extra ones
};

// None when the request has no webhook header; raises EHttpError: 403 when no host is allowed
// or the URL's is not, 400 for a URL missing or malformed, a method or the extra headers.
std::optional<TWebhook> ReadWebhook(const std::function<const char*(const char*)>& header,
                                    const std::vector<std::string>& allow);

struct TDelivery {
    std::string Url;  // where it went
    int Status = 0;   // the receiver's last status, 0 when it never answered
    int Attempts = 0;
    bool Delivered = false;
};

// Sends the answer: a success to the webhook URL, a failure to the error URL, and there too a
// success that the webhook URL did not take. keepGoing false gives up at once.
TDelivery DeliverWebhook(const TWebhook& webhook, const TAnswer& answer, const std::string& traceHeader,
                         const std::string& trace, std::chrono::seconds attemptLimit,
                         const std::function<bool()>& keepGoing);

}  // namespace kestrovane::service
