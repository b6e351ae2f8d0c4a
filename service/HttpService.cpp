#include "HttpService.h"

#include "Caseless.h"
#include "Credentials.h"
#include "Form.h"
#include "HttpError.h"
#include "JsonLog.h"
#include "Listener.h"
#include "MultipartReader.h"
#include "PeerRoute.h"
#include "Routes.h"
#include "ServiceRoutes.h"
#include "TraceContext.h"
#include "Webhook.h"

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrovane::service {

namespace {

using TClockType = std::chrono::steady_clock;

constexpr std::size_t KThreadStack = 1 << 20;
// With three quarters of the slots taken, a connection that has not sent its request's headers
// within this gives way, so that new clients find a slot.
constexpr std::chrono::seconds KCrowdedHeaderLimit{5};
// The share of the slots kept for addresses with fewer than KCrowdedPerAddress uploads in
// progress, once the others are taken: a crowd of slow uploads from a few addresses, each
// under its own limit, cannot take every slot from a newcomer.
constexpr unsigned KReservedShare = 8;
constexpr std::size_t KCrowdedPerAddress = 2;
constexpr std::chrono::seconds KSweepInterval{10};
// Above the heartbeat of a stream of events (JobRoutes.cpp).
constexpr unsigned KStreamIdleLimit = 60;
// For the requests that still wait at the drain limit to send their 503.
constexpr std::chrono::seconds KGiveUpLimit{5};
// A body refused on its headers is read and thrown away up to this many times the upload limit
// (a 413 for a body somewhat above it included), so that a client that sends the whole body
// before it reads (Node's fetch) hears the refusal instead of a broken pipe.
constexpr std::uint64_t KRefusedBodyFactor = 2;

// A client's trace id is kept when it is short printable text; else one of ours.
std::string TraceId(const char* given) {
    if (given && *given && std::strlen(given) <= 128 &&
        std::all_of(given, given + std::strlen(given), [](char c) { return c > 0x20 && c < 0x7F; }))
        return given;
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return text;
}

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (!address) return text;
    if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

std::string PeerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return AddressText(info ? info->client_addr : nullptr);
}

unsigned Reserved(unsigned slots) { return std::max(slots / KReservedShare, 2U); }

const char* EndedName(MHD_RequestTerminationCode how) {
    switch (how) {
    case MHD_REQUEST_TERMINATED_COMPLETED_OK: return "answered";
    case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED: return "idle too long";
    case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN: return "service stopped";
    case MHD_REQUEST_TERMINATED_READ_ERROR: return "read failed";
    case MHD_REQUEST_TERMINATED_CLIENT_ABORT: return "client closed";
    default: return "send failed or error";
    }
}

// The body's length as its headers announce it; none for a chunked body or none at all.
std::optional<std::uint64_t> AnnouncedLength(MHD_Connection* connection) {
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!length) return std::nullopt;
    return std::strtoull(length, nullptr, 10);
}

// Which of the two gives the body's end is a guess that request smuggling lives on.
bool FramedTwice(MHD_Connection* connection) {
    return AnnouncedLength(connection) &&
           MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
}

bool ExpectsContinue(MHD_Connection* connection) {
    const char* expect = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT);
    return expect && SameCaseless(expect, "100-continue");
}

// The library's own messages, as lines of the service's log.
void LibraryMessage(void*, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    WriteLogLine({{"event", "http-library"}, {"message", message}});
}

std::string ConnectionCredential(MHD_Connection* connection, const TServiceOptions& options) {
    return CredentialName(options, [connection](const char* name) {
        return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    });
}

// The request's headers and query as the route table's handlers read them.
class TConnectionHead final : public TRequestHead {
public:
    TConnectionHead(MHD_Connection* connection, bool authorized, const TServiceOptions& options, const std::string& path,
                    const std::string& method)
        : FConnection(connection), FAuthorized(authorized), FOptions(options), FPath(path), FMethod(method) {}

    const char* Header(const char* name) const override {
        return MHD_lookup_connection_value(FConnection, MHD_HEADER_KIND, name);
    }
    bool HasArgument(const char* name) const override {
        return MHD_lookup_connection_value(FConnection, MHD_GET_ARGUMENT_KIND, name) != nullptr;
    }
    bool Authorized() const override { return FAuthorized; }
    TAnswer Unauthorized(TConvertRoute style) const override { return CredentialsRefusal(FOptions, style); }
    std::string Credential() const override { return ConnectionCredential(FConnection, FOptions); }
    const std::string& Path() const override { return FPath; }
    const std::string& Method() const override { return FMethod; }

private:
    MHD_Connection* FConnection;
    bool FAuthorized;
    const TServiceOptions& FOptions;
    const std::string& FPath;
    const std::string& FMethod;
};

// A streamed body as the library reads it: each piece of text sent before the next is asked for.
struct TStreamBody {
    std::function<std::string()> Next;
    std::string Text;
    std::size_t Sent = 0;

    static ssize_t Read(void* self, std::uint64_t, char* buffer, std::size_t room) {
        auto& body = *static_cast<TStreamBody*>(self);
        try {
            if (body.Sent == body.Text.size()) {
                body.Text = body.Next();
                body.Sent = 0;
                if (body.Text.empty()) return MHD_CONTENT_READER_END_OF_STREAM;
            }
            const std::size_t size = std::min(room, body.Text.size() - body.Sent);
            std::memcpy(buffer, body.Text.data() + body.Sent, size);
            body.Sent += size;
            return static_cast<ssize_t>(size);
        } catch (const std::exception& e) {
            WriteLogLine({{"event", "error"}, {"message", e.what()}}, TLogLevel::Error);
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }
    static void Free(void* self) { delete static_cast<TStreamBody*>(self); }
};

}  // namespace

struct THttpService::TRequest {
    TClockType::time_point Start = TClockType::now();
    std::string Method;
    std::string Path;
    std::string Route;  // for the metrics: a path of the route table, or "other"
    std::string Trace;
    std::optional<TTraceParent> TraceParent;
    std::optional<TConvertRoute> Convert;
    const TRoute* FormRoute = nullptr;  // of a form route: what it makes of the form
    std::optional<TWebhook> Webhook;
    std::shared_ptr<TUploadFolder> Folder;
    std::unique_ptr<TForm> Form;
    std::optional<TMultipartReader> Reader;
    std::optional<EHttpError> Refusal;
    std::optional<TAnswer> Deferred;  // for a request without a body
    std::uint64_t BytesIn = 0;
    std::uint64_t Reserved = 0;  // of the upload budget
    bool Announced = false;      // its length, before the body
    std::uint64_t BytesOut = 0;
    int Status = 0;
    TAnswerError Error;
    bool Answered = false;
    TConversionRecord Conversion;
};

struct THttpService::TCallbacks {
    static MHD_Result Accept(void* self, const sockaddr* address, socklen_t) {
        return static_cast<THttpService*>(self)->Admits(AddressText(address)) ? MHD_YES : MHD_NO;
    }

    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                             const char* uploadData, std::size_t* uploadSize, void** state) {
        auto& service = *static_cast<THttpService*>(self);
        try {
            if (!*state) {
                auto request = std::make_unique<TRequest>();
                {
                    const std::lock_guard lock(service.FLock);
                    ++service.FInFlight;
                }
                *state = request.get();
                return service.Begin(connection, url, method, *request.release()) ? MHD_YES : MHD_NO;
            }
            auto& request = *static_cast<TRequest*>(*state);
            if (*uploadSize > 0) {
                const bool keep = service.Receive(connection, request, uploadData, *uploadSize);
                *uploadSize = 0;
                return keep ? MHD_YES : MHD_NO;
            }
            if (request.Answered) return MHD_YES;
            if (request.Deferred) return service.Send(connection, request, *request.Deferred) ? MHD_YES : MHD_NO;
            return service.Finish(connection, request) ? MHD_YES : MHD_NO;
        } catch (const std::exception& e) {
            WriteLogLine({{"event", "error"}, {"message", e.what()}}, TLogLevel::Error);
            return MHD_NO;
        }
    }

    static void Completed(void* self, MHD_Connection* connection, void** state, MHD_RequestTerminationCode how) {
        auto& service = *static_cast<THttpService*>(self);
        const std::unique_ptr<TRequest> request(static_cast<TRequest*>(*state));
        *state = nullptr;
        if (!request) return;
        // 499: the client went away before its answer, as web servers log it.
        if (how != MHD_REQUEST_TERMINATED_COMPLETED_OK) request->Status = 499;
        service.FBudget.Release(request->Reserved);
        service.FMetrics.Request(request->Route, request->Status, request->BytesIn, request->BytesOut);
        std::string ended = EndedName(how), peer;
        {
            const std::lock_guard lock(service.FLock);
            if (const auto found = service.FClocks.find(connection); found != service.FClocks.end()) {
                if (!found->second.Cut.empty()) ended = found->second.Cut;
                peer = found->second.Peer;
            }
        }
        service.Log(*request, ended, peer);
        service.SetStep(connection, TConnectionClock::TStep::Headers);
        {
            const std::lock_guard lock(service.FLock);
            --service.FInFlight;
        }
        service.FChanged.notify_all();
    }

    static void ConnectionChanged(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode how) {
        auto& service = *static_cast<THttpService*>(self);
        if (how == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            TConnectionClock clock;
            clock.Socket = info ? info->connect_fd : -1;
            clock.Peer = PeerAddress(connection);
            clock.Opened = clock.Since = TClockType::now();
            const std::lock_guard lock(service.FLock);
            service.FClocks[connection] = std::move(clock);
            return;
        }
        TConnectionClock clock;
        {
            const std::lock_guard lock(service.FLock);
            const auto found = service.FClocks.find(connection);
            if (found == service.FClocks.end()) return;
            clock = std::move(found->second);
            service.FClocks.erase(found);
        }
        if (clock.Requests == 0) service.Closed(clock);
    }
};

THttpService::THttpService(const TServiceOptions& options, TListeningSocket listening, TConversions& conversions,
                           TMetrics& metrics)
    : FOptions(options), FSlots(ConnectionSlots(options)), FConversions(conversions), FMetrics(metrics),
      FBudget(options.MaxUploadsTotalBytes),
      FJobs({options.MaxJobs, options.JobResultsKept}, conversions, FBudget, FStopping),
      FRoutes(ServiceRoutes(conversions, metrics, FDraining, FJobs, [this] { return Gauges(); })) {
    TDescriptor listener = std::move(listening.Socket);
    const int family = listening.Family;
    FAddress = BoundAddress(listener.Handle());
    // select(), not poll(): at its connection limit the library then leaves new connections in the
    // system's listen queue, where poll() has it accept and drop them; it bounds the slots to
    // descriptors below 1024 (ConnectionSlots).
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ITC |
                           MHD_USE_ERROR_LOG | (family == AF_INET6 ? MHD_USE_IPv6 : 0);
    if (const int swept = SweepAbandonedUploads(); swept > 0)
        WriteLogLine({{"event", "uploads-swept"}, {"folders", swept}});
    FDaemon = MHD_start_daemon(
        flags, 0, &TCallbacks::Accept, this, &TCallbacks::Access, this,
        MHD_OPTION_EXTERNAL_LOGGER, &LibraryMessage, nullptr,
        MHD_OPTION_LISTEN_SOCKET, listener.Handle(),
        MHD_OPTION_CONNECTION_LIMIT, FSlots,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.MaxClientConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.HeaderLimit.count()),
        MHD_OPTION_THREAD_STACK_SIZE, KThreadStack,
        MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::Completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::ConnectionChanged, this,
        MHD_OPTION_END);
    if (!FDaemon) throw EKestrovane("Cannot start the HTTP service on " + FAddress);
    // The library closes it when it stops, or hands it back when it is quiesced.
    listener.Release();
    FWatch = std::thread([this] { WatchClocks(); });
}

THttpService::~THttpService() {
    FStopping = true;
    {
        const std::lock_guard lock(FLock);
        FDraining = true;
    }
    FChanged.notify_all();
    FWatch.join();
    FTasks.JoinAll();
    MHD_stop_daemon(FDaemon);
    LogRefusalCounts(true);
}

bool THttpService::Authorized(MHD_Connection* connection) const {
    return service::Authorized(FOptions, [connection](const char* name) {
        return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    });
}

bool THttpService::Begin(MHD_Connection* connection, const std::string& url, const std::string& method, TRequest& request) {
    request.Method = method;
    request.Path = url;
    const TRoute* route = FRoutes.Find(url);
    // The metrics' label: a route of the service's, never what a client made up.
    request.Route = route ? route->Path : "other";
    if (route) request.Convert = route->Convert;
    if (route && (route->Form || route->Detached)) request.FormRoute = route;
    // The peer's trace header, which its clients send, before the W3C one's trace id.
    request.TraceParent = ParseTraceParent(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, KTraceParentHeader.c_str()));
    const char* peerTrace = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, KPeerTraceHeader.c_str());
    request.Trace = TraceId(peerTrace ? peerTrace : request.TraceParent ? request.TraceParent->TraceId.c_str() : nullptr);
    {
        const std::lock_guard lock(FLock);
        if (const auto found = FClocks.find(connection); found != FClocks.end()) ++found->second.Requests;
    }
    std::optional<TAnswer> answer = Immediate(connection, route, method, request);
    if (!answer) {
        const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        try {
            request.Reader.emplace(type ? type : "", [&request](const char* key, const char* fileName, const char* data,
                                                                 std::uint64_t offset, std::size_t size) {
                request.Form->Receive(key, fileName, data, offset, size);
            });
            request.Folder = std::make_shared<TUploadFolder>();
            request.Form = std::make_unique<TForm>(*request.Folder);
            SetStep(connection, TConnectionClock::TStep::Body);
            return true;
        } catch (const EHttpError& e) {
            answer = ErrorAnswer(*request.Convert, e.Status, "bad-form", e.what());
        }
    }
    // Answered before the body. A client waiting for 100 Continue hears it without sending the
    // body, and so does one whose body is not to be read (framed twice, or past what is read of
    // a refused one): the library then closes the connection instead of reading it. Any other
    // body is read to its end and thrown away, under the body's time limits, and the answer
    // given on the next call, which keeps the connection.
    const bool unread = ExpectsContinue(connection) || FramedTwice(connection) ||
                        AnnouncedLength(connection).value_or(0) > KRefusedBodyFactor * FOptions.MaxUploadBytes;
    if (method == MHD_HTTP_METHOD_POST && unread) return Send(connection, request, *answer);
    request.Deferred = std::move(answer);
    SetStep(connection, TConnectionClock::TStep::Body);
    return true;
}

std::optional<TAnswer> THttpService::Immediate(MHD_Connection* connection, const TRoute* route, const std::string& method,
                                               TRequest& request) {
    if (FramedTwice(connection))
        return ErrorAnswer(request.Convert.value_or(TConvertRoute::Tool), 400, "bad-request",
                           "Content-Length and Transfer-Encoding together");
    const TConnectionHead head(connection, Authorized(connection), FOptions, request.Path, request.Method);
    if (std::optional<TAnswer> answer = FRoutes.Answer(route, method, head)) return answer;
    if (request.Convert == TConvertRoute::Peer) try {
            request.Webhook = ReadWebhook([connection](const char* name) {
                return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
            }, FOptions.WebhookAllow);
        } catch (const EHttpError& e) {
            return ErrorAnswer(TConvertRoute::Peer, e.Status, "webhook", e.what());
        }
    const std::optional<std::uint64_t> length = AnnouncedLength(connection);
    if (!length) return std::nullopt;
    // A body announced larger than the limit, or than the room left to uploads, is refused on
    // its headers, before a byte of it is kept.
    const TConvertRoute style = *request.Convert;
    const std::uint64_t bytes = *length;
    if (bytes > FOptions.MaxUploadBytes)
        return ErrorAnswer(style, 413, "too-large",
                           "the request is larger than " + std::to_string(FOptions.MaxUploadBytes >> 20) + " MiB");
    if (!FBudget.Reserve(bytes)) return UploadsFullAnswer(style);
    request.Reserved = bytes;
    request.Announced = true;
    return std::nullopt;
}

// A body larger than the limit without announcing it (chunked) is cut off, and so is a refused
// one past what is read of it; one that passes the room left to uploads is read to its end
// without keeping it, and refused.
bool THttpService::Receive(MHD_Connection* connection, TRequest& request, const char* data, std::size_t size) {
    request.BytesIn += size;
    {
        const std::lock_guard lock(FLock);
        if (const auto found = FClocks.find(connection); found != FClocks.end()) found->second.BodyBytes += size;
    }
    if (request.BytesIn > (request.Deferred ? KRefusedBodyFactor : 1) * FOptions.MaxUploadBytes) return false;
    if (request.Answered || request.Refusal || !request.Reader) return true;
    if (!request.Announced) {
        if (!FBudget.Reserve(size)) {
            request.Refusal = EHttpError(503, "the uploads in progress take all the room for uploads; try again later");
            return true;
        }
        request.Reserved += size;
    }
    try {
        request.Reader->Feed(data, size);
    } catch (const EHttpError& e) {
        request.Refusal = e;
    } catch (const std::exception& e) {
        request.Refusal = EHttpError(500, e.what());
    }
    return true;
}

bool THttpService::Finish(MHD_Connection* connection, TRequest& request) {
    SetStep(connection, TConnectionClock::TStep::Working);
    const TConvertRoute route = *request.Convert;
    try {
        if (!request.Refusal) request.Reader->Finish();
    } catch (const EHttpError& e) {
        request.Refusal = e;
    }
    if (request.Refusal)
        return Send(connection, request, request.Refusal->Status == 503 ? UploadsFullAnswer(route)
                                                                        : ErrorAnswer(route, request.Refusal->Status, "bad-form",
                                                                                      request.Refusal->what()));
    const char* outputName = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, KPeerOutputNameHeader.c_str());
    if (request.Webhook) return Send(connection, request, InBackground(request, outputName ? outputName : ""));
    TAnswer answer;
    try {
        if (request.FormRoute->Detached) {
            TDetachedForm detached{std::move(request.Form), request.Folder, request.Reserved, ConnectionCredential(connection, FOptions)};
            answer = request.FormRoute->Detached(detached);
            request.Reserved = detached.Reserved;
            return Send(connection, request, answer);
        }
        answer = request.FormRoute->Form(*request.Form, request.Folder, route == TConvertRoute::Peer && outputName ? outputName : "",
                                         FConversions, [&] { return !FStopping && !ClientGone(connection); }, request.Conversion);
    } catch (const EHttpError& e) {
        answer = ErrorAnswer(route, e.Status, "bad-request", e.what());
    } catch (const std::exception& e) {
        answer = ErrorAnswer(route, 500, "error", e.what());
    }
    if (ClientGone(connection)) return false;
    return Send(connection, request, answer);
}

TAnswer THttpService::InBackground(TRequest& request, const std::string& outputName) {
    auto decided = std::make_shared<std::promise<std::optional<TAnswer>>>();
    std::future<std::optional<TAnswer>> decision = decided->get_future();
    {
        const std::lock_guard lock(FLock);
        ++FInFlight;
    }
    // The task owns the form and the folder, which stays until the webhook has been sent.
    // The folder is captured first, so that it goes after the form that reads it.
    FTasks.Start([this, decided, formAnswer = request.FormRoute->Form, folder = request.Folder,
                  form = std::shared_ptr<TForm>(std::move(request.Form)),
                  webhook = *request.Webhook, trace = request.Trace, outputName] {
        bool queued = false;
        const auto keepWaiting = [&] {
            if (!queued) decided->set_value(std::nullopt);
            queued = true;
            return !FStopping.load();
        };
        TConversionRecord record;
        TAnswer answer;
        try {
            answer = formAnswer(*form, folder, outputName, FConversions, keepWaiting, record);
        } catch (const EHttpError& e) {
            answer = ErrorAnswer(TConvertRoute::Peer, e.Status, "bad-request", e.what());
        } catch (const std::exception& e) {
            answer = ErrorAnswer(TConvertRoute::Peer, 500, "error", e.what());
        }
        // Refused before a document was queued (the form, a full queue): the client hears it now.
        if (!queued && (record.Files == 0 || answer.Status == KPeerQueueFullStatus)) {
            decided->set_value(std::move(answer));
        } else {
            if (!queued) decided->set_value(std::nullopt);
            try {
                const TDelivery delivery = DeliverWebhook(webhook, answer, KPeerTraceHeader, trace, FOptions.WebhookTimeout,
                                                          [this] { return !FStopping.load(); });
                WriteLogLine({{"event", "webhook"}, {"trace", trace}, {"conversion", answer.Status}, {"url", delivery.Url},
                              {"status", delivery.Status}, {"attempts", delivery.Attempts}, {"delivered", delivery.Delivered},
                              {"files", record.Files}, {"server", record.Server}});
            } catch (const std::exception& e) {
                WriteLogLine({{"event", "webhook"}, {"trace", trace}, {"delivered", false}, {"message", e.what()}},
                             TLogLevel::Warning);
            }
        }
        {
            const std::lock_guard lock(FLock);
            --FInFlight;
        }
        FChanged.notify_all();
    });
    std::optional<TAnswer> refusal = decision.get();
    return refusal ? std::move(*refusal) : TAnswer{204, "text/plain; charset=utf-8", {}, {}, {}, {}};
}

bool THttpService::Send(MHD_Connection* connection, TRequest& request, const TAnswer& answer) {
    MHD_Response* response = nullptr;
    if (answer.Stream) {
        // The connection's own thread waits in it for each piece (a thread per connection).
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, &TStreamBody::Read,
                                                     new TStreamBody{answer.Stream, {}, 0}, &TStreamBody::Free);
        // A stream is quiet between its events and heartbeats, longer than the idle limit of
        // connections, and no body's clock runs; it closes once it ends.
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, KStreamIdleLimit);
        SetStep(connection, TConnectionClock::TStep::Working);
    } else if (answer.FilePath.empty()) {
        response = MHD_create_response_from_buffer(answer.Body.size(), const_cast<char*>(answer.Body.data()), MHD_RESPMEM_MUST_COPY);
        request.BytesOut = answer.Body.size();
    } else {
        const int file = ::open(answer.FilePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (file < 0 || ::fstat(file, &info) != 0) {
            if (file >= 0) ::close(file);
            return Send(connection, request, ErrorAnswer(request.Convert.value_or(TConvertRoute::Tool), 500, "output-error",
                                                         "Cannot read the output: " + std::string(std::strerror(errno))));
        }
        // The library closes the file with the response; the folder may go before that.
        response = MHD_create_response_from_fd64(static_cast<std::uint64_t>(info.st_size), file);
        request.BytesOut = static_cast<std::uint64_t>(info.st_size);
    }
    if (!response) return false;
    // The answer holds its file open: the request's folder goes now, before a byte is sent,
    // so that nothing of it outlives the answer even for a moment.
    request.Reader.reset();
    request.Form.reset();
    request.Folder.reset();
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
    for (const auto& [name, value] : answer.Headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (request.Convert == TConvertRoute::Peer) MHD_add_response_header(response, KPeerTraceHeader.c_str(), request.Trace.c_str());
    if (request.TraceParent)
        MHD_add_response_header(response, KTraceParentHeader.c_str(), request.TraceParent->Header.c_str());
    if (FDraining) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    request.Status = answer.Status;
    request.Error = answer.Error;
    request.Answered = true;
    return queued == MHD_YES;
}

// The connection broke or hung up: nobody will read the answer. A client that only closed its
// sending side (allowed in HTTP/1.1 once the request is sent) still reads it.
bool THttpService::ClientGone(MHD_Connection* connection) const {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return true;
    pollfd socket{info->connect_fd, 0, 0};
    return ::poll(&socket, 1, 0) > 0 && (socket.revents & (POLLHUP | POLLERR)) != 0;
}

void THttpService::Log(const TRequest& request, const std::string& ended, const std::string& peer) {
    if (request.Status == 401 && !FRefusals.First(peer, TClockType::now())) return;
    const double seconds = std::chrono::duration<double>(TClockType::now() - request.Start).count();
    nlohmann::json line = {{"trace", request.Trace},
                           {"method", request.Method},
                           {"route", request.Route},
                           {"status", request.Status},
                           {"seconds", std::round(seconds * 1e4) / 1e4},
                           {"bytes_in", request.BytesIn},
                           {"bytes_out", request.BytesOut}};
    if (request.Status == 499) line["ended"] = ended;
    if (request.Status == 401) line["peer"] = peer;
    if (!request.Error.Code.empty()) line["error"] = {{"code", request.Error.Code}, {"message", request.Error.Message}};
    if (request.Convert) {
        line["files"] = request.Conversion.Files;
        line["server"] = request.Conversion.Server.empty() ? nlohmann::json() : nlohmann::json(request.Conversion.Server);
        line["attempts"] = request.Conversion.Attempts;
        if (const std::optional<double> wait = request.Conversion.QueueWait) line["queue_wait"] = std::round(*wait * 1e4) / 1e4;
    }
    WriteLogLine(line, request.Status >= 500 ? TLogLevel::Error
                       : request.Status >= 400 ? TLogLevel::Warning
                                               : TLogLevel::Info);
}

// The 401s of an address that its interval's first line did not tell.
void THttpService::LogRefusalCounts(bool all) {
    for (const TRefusalTally::TCount& count : FRefusals.Ended(TClockType::now(), all))
        WriteLogLine({{"event", "unauthorized"},
                      {"peer", count.Address},
                      {"status", 401},
                      {"unlogged", count.Unlogged},
                      {"seconds", TRefusalTally::KInterval.count()}},
                     TLogLevel::Warning);
}

// A connection on which no request came: cut by the watch, refused by the library, or left.
void THttpService::Closed(const TConnectionClock& clock) const {
    const double seconds = std::chrono::duration<double>(TClockType::now() - clock.Opened).count();
    WriteLogLine({{"event", "connection"},
                  {"peer", clock.Peer},
                  {"requests", 0},
                  {"seconds", std::round(seconds * 1e4) / 1e4},
                  {"ended", clock.Cut.empty() ? "closed without a request" : clock.Cut}});
}

void THttpService::SetStep(MHD_Connection* connection, TConnectionClock::TStep step) {
    const std::lock_guard lock(FLock);
    const auto found = FClocks.find(connection);
    if (found == FClocks.end()) return;
    found->second.Step = step;
    found->second.Since = TClockType::now();
    found->second.BodyBytes = 0;
}

bool THttpService::Admits(const std::string& peer) const {
    const std::lock_guard lock(FLock);
    if (FClocks.size() + Reserved(FSlots) < FSlots) return true;
    // Idle connections and slow headers give way on their own (KCrowdedHeaderLimit); and those
    // above the last slot wait in the listen queue.
    const auto uploading = std::count_if(FClocks.begin(), FClocks.end(), [&](const auto& entry) {
        return entry.second.Peer == peer && entry.second.Step == TConnectionClock::TStep::Body;
    });
    return static_cast<std::size_t>(uploading) < KCrowdedPerAddress;
}

void THttpService::EvictSlowest(TClockType::time_point now) {
    std::map<std::string, std::size_t> held;
    std::size_t open = 0;
    for (const auto& [connection, clock] : FClocks)
        if (clock.Cut.empty()) ++held[clock.Peer], ++open;
    while (open + Reserved(FSlots) / 2 > FSlots) {
        const auto most = std::max_element(held.begin(), held.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (most == held.end() || most->second < KCrowdedPerAddress) return;
        // The rate of each body so far; a connection without a body to read has none to lose.
        TConnectionClock* slowest = nullptr;
        double slowestRate = 0;
        for (auto& [connection, clock] : FClocks) {
            if (clock.Peer != most->first || !clock.Cut.empty() || clock.Socket < 0 ||
                clock.Step != TConnectionClock::TStep::Body)
                continue;
            const double seconds = std::chrono::duration<double>(now - clock.Since).count();
            const double rate = static_cast<double>(clock.BodyBytes) / std::max(seconds, 0.001);
            if (!slowest || rate < slowestRate) slowest = &clock, slowestRate = rate;
        }
        if (!slowest) return;
        slowest->Cut = "slowest upload of a crowded address while the slots ran short";
        ::shutdown(slowest->Socket, SHUT_RDWR);
        --most->second;
        --open;
    }
}

std::string THttpService::Overdue(const TConnectionClock& clock, TClockType::time_point now, bool crowded) const {
    const auto at = now - clock.Since;
    if (clock.Step == TConnectionClock::TStep::Headers) {
        if (at > FOptions.HeaderLimit) return "headers too slow";
        if (crowded && at > KCrowdedHeaderLimit) return "no request while the slots ran short";
    } else if (clock.Step == TConnectionClock::TStep::Body) {
        if (at > FOptions.BodyLimit) return "body too slow";
        const double seconds = std::chrono::duration<double>(at).count();
        // An average from the body's start: a whole body has its length / rate, never more.
        if (at > KUploadGrace && clock.BodyBytes < FOptions.MinUploadRate * seconds) return "upload below the least rate";
    }
    return {};
}

// A client that sends its headers or its body a byte at a time keeps the library's idle limit
// from passing: the watch shuts its socket once the step's own limit has passed, and the
// library then closes the connection as a broken one.
// Now and then it also removes the upload folders of services killed meanwhile.
void THttpService::WatchClocks() {
    std::unique_lock lock(FLock);
    TClockType::time_point swept = TClockType::now();
    while (!FStopping) {
        FChanged.wait_for(lock, std::chrono::milliseconds(250));
        const TClockType::time_point now = TClockType::now();
        const bool crowded = FClocks.size() * 4 >= FSlots * 3;
        for (auto& [connection, clock] : FClocks) {
            if (clock.Socket < 0 || !clock.Cut.empty()) continue;
            clock.Cut = Overdue(clock, now, crowded);
            if (!clock.Cut.empty()) ::shutdown(clock.Socket, SHUT_RDWR);
        }
        EvictSlowest(now);
        lock.unlock();
        LogRefusalCounts(false);
        lock.lock();
        if (now - swept > KSweepInterval) {
            swept = now;
            lock.unlock();
            if (const int count = SweepAbandonedUploads(); count > 0)
                WriteLogLine({{"event", "uploads-swept"}, {"folders", count}});
            lock.lock();
        }
    }
}

TGauges THttpService::Gauges() const {
    TGauges gauges{.Queue = FConversions.Waiting(),
                   .ServersUp = FConversions.ServersUp(),
                   .ServersBusy = FConversions.ServersBusy(),
                   .Servers = FConversions.Health(),
                   .Confinement = FConversions.Confinement().Level};
    const std::lock_guard lock(FLock);
    gauges.Connections = static_cast<int>(FClocks.size());
    return gauges;
}

// Connections that the system completed before the listening socket closes would be reset
// with their request already sent, which a balancer cannot tell from a failure of the request:
// each is taken from the listen queue and served (its answer says the connection closes).
void THttpService::ServeListenQueue(int listener) {
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The library closes the socket if it cannot take it.
        MHD_add_connection(FDaemon, socket, reinterpret_cast<const sockaddr*>(&address), length);
    }
}

void THttpService::Drain() {
    FDraining = true;
    if (const MHD_socket listener = MHD_quiesce_daemon(FDaemon); listener != MHD_INVALID_SOCKET) {
        ServeListenQueue(listener);
        ::close(listener);
    }
    const auto deadline = TClockType::now() + FOptions.DrainLimit;
    FJobs.WaitRunning(FOptions.DrainLimit);
    std::unique_lock lock(FLock);
    FChanged.wait_until(lock, deadline, [this] { return FInFlight == 0; });
    // The requests still waiting give up and answer 503 before the connections close.
    FStopping = true;
    FChanged.wait_for(lock, KGiveUpLimit, [this] { return FInFlight == 0; });
}

}  // namespace kestrovane::service
