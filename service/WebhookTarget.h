// Where a webhook may go: a request makes the service send to a stranger's URL, so only to the
// hosts that the operator allows (--webhook-allow), and never, by a wildcard, to this machine,
// its link-local neighbours or a cloud's metadata service. The host is resolved once here; the
// sender connects to the address checked, so that DNS cannot change it afterwards.
#pragma once

#include <optional>
#include <sys/socket.h>
#include <string>
#include <vector>

namespace kestrovane::service {

// "host", "*.domain" or "*" (any host), each with ":port" or not; "[v6]" in brackets.
struct TAllowRule {
    std::string Host;  // lower case; for a wildcard, ".domain", or empty for "*"
    bool Wildcard = false;
    std::optional<int> Port;
};

std::optional<TAllowRule> ParseAllowRule(const std::string& text);

struct TWebhookTarget {
    std::string Url;
    std::string Host;     // as in the URL, without brackets
    int Port = 0;
    std::string Address;  // numeric, the one to connect to
};

// This machine, its link-local neighbours and the clouds' metadata services, however spelt: an
// IPv6 address that embeds an IPv4 one is judged as that one. Families other than IPv4 and IPv6
// are internal.
bool IsInternalAddress(const sockaddr* address);

// Raises EHttpError: 400 for a URL that is not absolute http or https, 403 for one that no
// rule allows or whose host has no allowed address.
TWebhookTarget CheckWebhookUrl(const std::string& url, const std::vector<std::string>& allow);

}  // namespace kestrovane::service
