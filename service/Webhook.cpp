#include "Webhook.h"

#include "Caseless.h"
#include "HttpError.h"
#include "PeerRoute.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrovane::service {

namespace {

constexpr int KAttempts = 3;
constexpr std::chrono::seconds KFirstWait{1};  // doubled after each failed attempt

std::string Method(const char* given, const std::string& header) {
    if (!given) return "POST";
    for (const char* method : {"POST", "PUT", "PATCH"})
        if (SameCaseless(given, method)) return method;
    throw EHttpError(400, header + " must be POST, PUT or PATCH, not '" + std::string(given) + "'");
}

// A header line that the client makes up must not end the line or smuggle another one in.
bool Token(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
    });
}

std::vector<std::pair<std::string, std::string>> ExtraHeaders(const char* given) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!given) return headers;
    const nlohmann::json object = nlohmann::json::parse(given, nullptr, false);
    if (!object.is_object())
        throw EHttpError(400, KPeerWebhookHeadersHeader + " must be a JSON object of header names and values");
    for (const auto& [name, value] : object.items()) {
        if (!value.is_string() || !Token(name) ||
            value.get<std::string>().find_first_of("\r\n") != std::string::npos)
            throw EHttpError(400, KPeerWebhookHeadersHeader + ": '" + name + "' is not a header name with a text value");
        headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
}

struct TCurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void InitialiseCurl() {
    static std::once_flag done;
    std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body, from a file or from memory, read again from its start by each attempt.
struct TBody {
    std::unique_ptr<std::FILE, TCurlFree> File;
    std::string_view Text;
    std::size_t Offset = 0;

    static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto& body = *static_cast<TBody*>(self);
        if (body.File) return std::fread(buffer, size, count, body.File.get());
        const std::size_t taken = std::min(size * count, body.Text.size() - body.Offset);
        std::copy_n(body.Text.data() + body.Offset, taken, buffer);
        body.Offset += taken;
        return taken;
    }
};

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

int StillWanted(void* keepGoing, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(keepGoing))() ? 0 : 1;
}

// One attempt: the receiver's status, or 0 when it did not answer in time or at all.
int Attempt(const TWebhookTarget& target, const std::string& method, curl_slist* headers, TBody& body,
            std::chrono::seconds limit, const std::function<bool()>& keepGoing) {
    const std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
    if (!curl) return 0;
    if (body.File) std::rewind(body.File.get());
    body.Offset = 0;
    // The address checked, whatever DNS says now; a literal address needs no entry.
    const std::string pinned = target.Host + ":" + std::to_string(target.Port) + ":" +
                               (target.Address.find(':') != std::string::npos ? "[" + target.Address + "]" : target.Address);
    const std::unique_ptr<curl_slist, TCurlFree> resolve(curl_slist_append(nullptr, pinned.c_str()));
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, target.Url.c_str());
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy of the environment would connect elsewhere than the address checked.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &TBody::Read);
    curl_easy_setopt(handle, CURLOPT_READDATA, &body);
    curl_off_t size = static_cast<curl_off_t>(body.Text.size());
    if (body.File) {
        std::fseek(body.File.get(), 0, SEEK_END);
        size = std::ftell(body.File.get());
        std::rewind(body.File.get());
    }
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &StillWanted);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &keepGoing);
    if (curl_easy_perform(handle) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

// Not answering, too busy or failing for now may pass; other refusals would come again.
bool WorthAgain(int status) { return status == 0 || status == 429 || (status >= 500 && status != 501); }

TDelivery Send(const TWebhookTarget& target, const std::string& method, std::vector<std::pair<std::string, std::string>> headers,
               TBody& body, std::chrono::seconds limit, const std::function<bool()>& keepGoing) {
    InitialiseCurl();
    std::unique_ptr<curl_slist, TCurlFree> list;
    // No 100-continue round trip: the receiver was asked for this upload.
    headers.emplace_back("Expect", "");
    for (const auto& [name, value] : headers) {
        // "Name:" without a value drops a header that libcurl would send.
        const std::string line = value.empty() ? name + ":" : name + ": " + value;
        curl_slist* head = curl_slist_append(list.get(), line.c_str());
        if (!head) throw std::bad_alloc();
        if (!list) list.reset(head);
    }
    TDelivery delivery{target.Url};
    std::chrono::steady_clock::duration wait = KFirstWait;
    while (keepGoing()) {
        delivery.Status = Attempt(target, method, list.get(), body, limit, keepGoing);
        ++delivery.Attempts;
        delivery.Delivered = delivery.Status >= 200 && delivery.Status < 300;
        if (delivery.Delivered || !WorthAgain(delivery.Status) || delivery.Attempts == KAttempts) break;
        for (const auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until && keepGoing();)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wait *= 2;
    }
    return delivery;
}

}  // namespace

std::optional<TWebhook> ReadWebhook(const std::function<const char*(const char*)>& header,
                                    const std::vector<std::string>& allow) {
    const char* url = header(KPeerWebhookUrlHeader.c_str());
    const char* errorUrl = header(KPeerWebhookErrorUrlHeader.c_str());
    const char* method = header(KPeerWebhookMethodHeader.c_str());
    const char* errorMethod = header(KPeerWebhookErrorMethodHeader.c_str());
    const char* extra = header(KPeerWebhookHeadersHeader.c_str());
    if (!url && !errorUrl && !method && !errorMethod && !extra) return std::nullopt;
    if (allow.empty())
        throw EHttpError(403, "this service sends no webhooks (its operator allows hosts for them with --webhook-allow)");
    if (!url || !errorUrl)
        throw EHttpError(400, "a webhook needs both " + KPeerWebhookUrlHeader + " and " + KPeerWebhookErrorUrlHeader);
    TWebhook webhook;
    webhook.Method = Method(method, KPeerWebhookMethodHeader);
    webhook.ErrorMethod = Method(errorMethod, KPeerWebhookErrorMethodHeader);
    webhook.Headers = ExtraHeaders(extra);
    webhook.Success = CheckWebhookUrl(url, allow);
    webhook.Failure = CheckWebhookUrl(errorUrl, allow);
    return webhook;
}

TDelivery DeliverWebhook(const TWebhook& webhook, const TAnswer& answer, const std::string& traceHeader,
                         const std::string& trace, std::chrono::seconds attemptLimit,
                         const std::function<bool()>& keepGoing) {
    // The client's extra headers, but those that say what the body is: the service's own.
    const auto extra = [&](const std::vector<std::string>& own) {
        auto headers = webhook.Headers;
        std::erase_if(headers, [&](const auto& header) {
            return std::any_of(own.begin(), own.end(), [&](const std::string& name) { return SameCaseless(name, header.first); });
        });
        return headers;
    };
    int status = answer.Status;
    std::string message = answer.Body;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (status == 200) {
        auto headers = extra({"Content-Type", "Content-Disposition", "Content-Length", traceHeader});
        headers.emplace_back("Content-Type", answer.ContentType);
        for (const auto& header : answer.Headers) headers.push_back(header);
        headers.emplace_back(traceHeader, trace);
        TBody body;
        if (!answer.FilePath.empty()) body.File.reset(std::fopen(answer.FilePath.c_str(), "rb"));
        else body.Text = answer.Body;
        if (answer.FilePath.empty() || body.File) {
            const TDelivery delivery = Send(webhook.Success, webhook.Method, std::move(headers), body, attemptLimit, keepGoing);
            if (delivery.Delivered || !keepGoing()) return delivery;
            status = 502;
            message = "the webhook URL did not take the result (" +
                      (delivery.Status ? "it answered " + std::to_string(delivery.Status) : std::string("no answer")) + ")";
        } else {
            status = 500;
            message = "cannot read the output";
        }
    }
    const std::string json = nlohmann::json{{"status", status}, {"message", message}}.dump();
    auto headers = extra({"Content-Type", "Content-Length", traceHeader});
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back(traceHeader, trace);
    TBody body;
    body.Text = json;
    return Send(webhook.Failure, webhook.ErrorMethod, std::move(headers), body, attemptLimit, keepGoing);
}

}  // namespace kestrovane::service
