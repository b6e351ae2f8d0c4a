#include "WebhookTarget.h"

#include "HttpError.h"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <netdb.h>

namespace kestrovane::service {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Matches(const TAllowRule& rule, const std::string& host, int port) {
    if (rule.Port && *rule.Port != port) return false;
    if (!rule.Wildcard) return rule.Host == host;
    return rule.Host.empty() || (host.size() > rule.Host.size() && host.ends_with(rule.Host));
}

bool InternalFour(std::uint32_t ip) {
    return (ip >> 24) == 127 || (ip >> 24) == 0 || (ip >> 16) == 0xA9FE /* 169.254/16, metadata included */ ||
           ip == 0x646464C8 /* 100.100.100.200 */ || ip == 0xA83F8110 /* 168.63.129.16 */;
}

std::uint32_t FourAt(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool Starts(const unsigned char* bytes, std::initializer_list<unsigned char> prefix) {
    return std::equal(prefix.begin(), prefix.end(), bytes);
}

// An IPv6 address that carries an IPv4 one, which a kernel or a translator on the way may take
// it for: IPv4-mapped (::ffff:a.b.c.d), IPv4-compatible (::a.b.c.d), NAT64's well-known prefix
// (64:ff9b::/96), 6to4 (2002:AABB:CCDD::/48) and Teredo's client (2001:0::/32, the last 32 bits
// inverted).
std::optional<std::uint32_t> EmbeddedFour(const unsigned char* bytes) {
    if (Starts(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}) || Starts(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) ||
        Starts(bytes, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}))
        return FourAt(bytes + 12);
    if (Starts(bytes, {0x20, 0x02})) return FourAt(bytes + 2);
    if (Starts(bytes, {0x20, 0x01, 0, 0})) return ~FourAt(bytes + 12);
    return std::nullopt;
}

}  // namespace

bool IsInternalAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) return InternalFour(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family != AF_INET6) return true;
    const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // ::1 and :: first: they are IPv4-compatible in form, of 0.0.0.1 and 0.0.0.0.
    if (IN6_IS_ADDR_LOOPBACK(&six) || IN6_IS_ADDR_UNSPECIFIED(&six) || IN6_IS_ADDR_LINKLOCAL(&six)) return true;
    static const unsigned char KMetadata[16] = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
    if (std::memcmp(six.s6_addr, KMetadata, 16) == 0) return true;
    const std::optional<std::uint32_t> four = EmbeddedFour(six.s6_addr);
    return four && InternalFour(*four);
}

namespace {

std::string Numeric(const sockaddr* address, socklen_t length) {
    char text[NI_MAXHOST] = "";
    ::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return text;
}

struct TCurlUrl {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return {};
    std::string result = text;
    curl_free(text);
    return result;
}

}  // namespace

std::optional<TAllowRule> ParseAllowRule(const std::string& text) {
    TAllowRule rule;
    std::string host = text;
    const std::size_t colon = text.rfind(':');
    const bool bracketed = text.starts_with('[');
    if (colon != std::string::npos && (!bracketed || text.find(']') < colon) &&
        (bracketed || text.find(':') == colon)) {
        const std::string port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return std::nullopt;
        rule.Port = std::stoi(port);
        if (*rule.Port < 1 || *rule.Port > 65535) return std::nullopt;
        host = text.substr(0, colon);
    }
    if (bracketed) {
        if (!host.ends_with(']')) return std::nullopt;
        host = host.substr(1, host.size() - 2);
    }
    host = Lower(host);
    if (host == "*") {
        rule.Wildcard = true;
        return rule;
    }
    if (host.starts_with("*.")) {
        rule.Wildcard = true;
        host = host.substr(1);
    }
    if (host.empty() || host == "." || host.find('*') != std::string::npos || host.find('/') != std::string::npos)
        return std::nullopt;
    rule.Host = host;
    return rule;
}

TWebhookTarget CheckWebhookUrl(const std::string& url, const std::vector<std::string>& allow) {
    const std::unique_ptr<CURLU, TCurlUrl> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw EHttpError(400, "the webhook URL '" + url + "' is not an absolute URL");
    const std::string scheme = Lower(Part(parsed.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https")
        throw EHttpError(400, "the webhook URL '" + url + "' is not http or https");
    TWebhookTarget target;
    target.Url = url;
    target.Host = Lower(Part(parsed.get(), CURLUPART_HOST));
    if (target.Host.starts_with('[')) target.Host = target.Host.substr(1, target.Host.size() - 2);
    target.Port = std::atoi(Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    if (target.Host.empty() || target.Port <= 0) throw EHttpError(400, "the webhook URL '" + url + "' names no host");

    bool allowed = false;
    bool named = false;  // by a rule without a wildcard: this machine's addresses too
    for (const std::string& text : allow)
        if (const std::optional<TAllowRule> rule = ParseAllowRule(text); rule && Matches(*rule, target.Host, target.Port)) {
            allowed = true;
            named |= !rule->Wildcard;
        }
    if (!allowed)
        throw EHttpError(403, "webhooks may not go to " + target.Host + ":" + std::to_string(target.Port) +
                                  " (the service's --webhook-allow names the hosts they may go to)");

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(target.Host.c_str(), nullptr, &hints, &found); error != 0)
        throw EHttpError(400, "cannot resolve the webhook host " + target.Host + ": " + ::gai_strerror(error));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    for (const addrinfo* each = found; each; each = each->ai_next)
        if (named || !IsInternalAddress(each->ai_addr)) {
            target.Address = Numeric(each->ai_addr, each->ai_addrlen);
            return target;
        }
    throw EHttpError(403, "webhooks may not go to " + target.Host +
                              ": it is this machine, a link-local or a metadata address, which only a --webhook-allow "
                              "naming that host exactly allows");
}

}  // namespace kestrovane::service
