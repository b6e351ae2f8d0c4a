// What the service answers a request, before the HTTP library makes a response of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::service {

struct TAnswerError {
    std::string Code;
    std::string Message;
};

struct TAnswer {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    std::string FilePath;  // when set, the body is this file's content
    // For the log: what a refusal or a failure told the client (an error code of --json's, or
    // of the service's own: "queue-full", "bad-form"...), empty on success.
    TAnswerError Error;
    // When set, the body as it comes (Server-Sent Events): each call waits for the next text;
    // an empty one ends the body.
    std::function<std::string()> Stream{};
};

// What the request log and the metrics learn of a conversion.
struct TConversionRecord {
    std::size_t Files = 0;
    std::string Server;
    int Attempts = 0;
    // The longest wait of the request's documents for a server, once they ended; none: not queued.
    std::optional<double> QueueWait;
};

}  // namespace kestrovane::service
