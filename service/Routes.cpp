#include "Routes.h"

#include "ErrorCode.h"
#include "FinishedOutputs.h"
#include "FormOptions.h"
#include "HttpError.h"
#include "PeerRoute.h"
#include "ZipArchive.h"

#include <kestrovane/Version.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

namespace kestrovane::service {

namespace {

std::string Message(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// attachment; filename="ascii" (the rest '_'); filename*=UTF-8''percent-encoded (RFC 6266).
std::string ContentDisposition(const std::string& name) {
    std::string ascii;
    std::string encoded;
    static const char* KHex = "0123456789ABCDEF";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        ascii += byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' ? c : '_';
        if (std::isalnum(byte) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += KHex[byte >> 4];
            encoded += KHex[byte & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

std::string ContentTypeOf(const std::string& format) {
    if (format == "pdf") return "application/pdf";
    if (format == "zip") return "application/zip";
    return "application/octet-stream";
}

// "report.pdf", then "report-2.pdf" for a second document of the same name.
std::string UniqueName(const std::string& name, std::set<std::string>& taken) {
    std::string candidate = name;
    for (int n = 2; !taken.insert(candidate).second; ++n) {
        const std::size_t dot = name.rfind('.');
        candidate = name.substr(0, dot) + "-" + std::to_string(n) + (dot == std::string::npos ? "" : name.substr(dot));
    }
    return candidate;
}

}  // namespace

// The pool tries a document on a second server only after the first broke under it: a second
// failure there is the document's doing, and it would do it again.
int FailureStatus(const std::string& code, const office::TPoolResult& outcome) {
    const int status = request::HttpStatus(request::ErrorCodeNamed(code));
    if (status == 400) return status;
    if (outcome.NoServer) return 503;
    if (outcome.Attempts > 1) return 422;
    return status;
}

TAnswer ErrorAnswer(TConvertRoute route, int status, const std::string& code, const std::string& message) {
    TAnswer answer = route == TConvertRoute::Peer
                         ? PeerErrorAnswer(status, message)
                         : TAnswer{status, "application/json", {},
                                   nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump() + "\n", {}, {}};
    if (status == 503 || status == 429) answer.Headers.emplace_back("Retry-After", "5");
    answer.Error = {code, message};
    return answer;
}

TAnswer QueueFullAnswer(TConvertRoute route, const std::string& message) {
    return ErrorAnswer(route, route == TConvertRoute::Peer ? KPeerQueueFullStatus : 503, "queue-full", message);
}

TAnswer UploadsFullAnswer(TConvertRoute route) {
    return ErrorAnswer(route, 503, "uploads-full", "the uploads in progress take all the room for uploads; try again later");
}

TAnswer HealthAnswer(const TConversions& conversions, bool draining, bool detail) {
    nlohmann::json servers = nlohmann::json::array();
    for (const office::TServerHealth& server : conversions.Health()) {
        servers.push_back({{"state", server.State}, {"restarts", server.Restarts}, {"conversions", server.Conversions}});
        // Where the servers listen and why they failed tell a stranger too much.
        if (detail) servers.back().update({{"server", server.Server}, {"reason", server.Reason}});
    }
    const bool up = !draining && conversions.ServersUp() > 0;
    const std::string status = up ? "up" : "down";
    const TServiceConfinement& confinement = conversions.Confinement();
    const nlohmann::json health = {
        {"status", status},
        {"draining", draining},
        {"queue", conversions.Waiting()},
        {"servers", servers},
        {"confinement", {{"level", ConfinementName(confinement.Level)},
                         {"reason", confinement.Reason.empty() ? nlohmann::json() : nlohmann::json(confinement.Reason)}}},
        {"details", {{"libreoffice", {{"status", status}}}}}};
    TAnswer answer{up ? 200 : 503, "application/json", {}, health.dump() + "\n", {}, {}};
    if (!up)
        answer.Error = draining ? TAnswerError{"draining", "the service is stopping"}
                                : TAnswerError{"no-server", "no office server can take a document"};
    return answer;
}

TAnswer VersionAnswer() { return {200, "text/plain; charset=utf-8", {}, KESTROVANE_VERSION "\n", {}, {}}; }

TAnswer ConvertAnswer(TConvertRoute route, const TForm& form, const std::shared_ptr<const TUploadFolder>& folder,
                      const std::string& outputName,
                      TConversions& conversions, const std::function<bool()>& keepWaiting, TConversionRecord& record) {
    // The peer's route takes files to attach to the PDF in "embeds".
    std::vector<TUploadedFile> documents;
    std::vector<request::TEmbeddedFile> embeds;
    for (const TUploadedFile& file : form.Files()) {
        if (file.Field == "files") documents.push_back(file);
        else if (file.Field == "embeds" && route == TConvertRoute::Peer) embeds.push_back({file.Path, file.ClientName});
        else throw EHttpError(400, "unknown form field \"" + file.Field + "\" (files go in \"files\")");
    }
    if (documents.empty()) throw EHttpError(400, "no files in the form field \"files\"");
    for (const TUploadedFile& file : documents)
        if (file.Size == 0) throw EHttpError(400, "the file \"" + file.ClientName + "\" is empty");
    if (documents.size() > conversions.Capacity())
        throw EHttpError(413, std::to_string(documents.size()) + " files are more than the queue ever holds (" +
                                  std::to_string(conversions.Capacity()) + "); send them in several requests");
    const TConversionPlan plan =
        route == TConvertRoute::Tool ? ToolRoutePlan(form.Fields()) : PeerRoutePlan(form.Fields(), embeds);

    std::vector<TConversionJob> jobs;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const TUploadedFile& file = documents[i];
        jobs.push_back({file.Path, file.ClientName, folder->File("output-" + std::to_string(i) + "." + plan.Format),
                        plan, folder});
    }
    record.Files = jobs.size();
    std::shared_ptr<office::TPoolTicket> ticket;
    try {
        ticket = conversions.Submit(jobs);
    } catch (const office::EQueueFull& e) {
        return QueueFullAnswer(route, e.what());
    }
    // Given up, the request answers at once: the documents underway hold its folder until they end.
    while (!ticket->WaitFor(std::chrono::milliseconds(100)))
        if (!keepWaiting()) {
            ticket->Cancel();
            return ErrorAnswer(route, 503, "stopping", "the service stopped before the documents were converted");
        }

    const std::vector<office::TPoolResult>& outcomes = ticket->Results();
    double waited = 0;
    for (const office::TPoolResult& outcome : outcomes) waited = std::max(waited, outcome.Waited.count());
    record.QueueWait = waited;
    // What the queue added to the documents' own time (W3C Server Timing, in milliseconds).
    const auto timed = [waited](TAnswer answer) {
        char timing[48];
        std::snprintf(timing, sizeof timing, "queue;dur=%.1f", waited * 1000);
        answer.Headers.emplace_back("Server-Timing", timing);
        return answer;
    };
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        record.Server = outcomes[i].Server;
        record.Attempts = std::max(record.Attempts, outcomes[i].Attempts);
        if (!outcomes[i].Failure) continue;
        const std::string code = request::ErrorCode(outcomes[i].Failure);
        std::string message = documents[i].ClientName + ": " + Message(outcomes[i].Failure);
        if (outcomes[i].Attempts > 1) message += " (on a second attempt too)";
        if (outcomes[i].Attempts > 1 && code == "timeout") message += "; it would run out of time again";
        return timed(ErrorAnswer(route, FailureStatus(code, outcomes[i]), code, message));
    }

    std::vector<TOutput> outputs;
    for (const TConversionJob& job : jobs) outputs.push_back({Stem(job.Name) + "." + plan.Format, job.OutputPath});
    return timed(OutputsAnswer(FinishedOutputs(plan, std::move(outputs), *folder), *folder, outputName));
}

TAnswer OutputsAnswer(const std::vector<TOutput>& outputs, const TUploadFolder& folder, const std::string& outputName) {
    const std::string stem = outputName.empty() ? "" : SafeClientName(outputName);
    if (outputs.size() == 1) {
        const std::string name = stem.empty() ? outputs[0].Name : stem + "." + Extension(outputs[0].Name);
        return {200, ContentTypeOf(Extension(outputs[0].Name)), {{"Content-Disposition", ContentDisposition(name)}}, {},
                outputs[0].Path, {}};
    }
    std::set<std::string> taken;
    std::vector<std::pair<std::string, std::string>> entries;
    for (const TOutput& output : outputs) entries.emplace_back(UniqueName(output.Name, taken), output.Path);
    const std::string zipPath = folder.File("outputs.zip");
    WriteZip(zipPath, entries);
    const std::string name = (stem.empty() ? "documents" : stem) + ".zip";
    return {200, ContentTypeOf("zip"), {{"Content-Disposition", ContentDisposition(name)}}, {}, zipPath, {}};
}

}  // namespace kestrovane::service
