#include "Routes.h"

#include "ErrorCode.h"
#include "FinishedOutputs.h"
#include "FontNotes.h"
#include "FormOptions.h"
#include "HttpError.h"
#include "PeerRoute.h"
#include "ZipArchive.h"

#include <kestrovane/Version.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <set>

namespace kestrovane::service {

namespace {

// One per document whose fonts the office did not all have, or cannot tell: "NAME: FONTS".
const char* const KFontsHeader = "Kestrovane-Fonts";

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

// "report.pdf", then "report-2.pdf" for a second document of the same name, whatever its case:
// unpacked where names are caseless (the desktops' file systems), one would overwrite another.
std::string UniqueName(const std::string& name, std::set<std::string>& taken) {
    const auto caseless = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::string candidate = name;
    for (int n = 2; !taken.insert(caseless(candidate)).second; ++n) {
        const std::size_t dot = name.rfind('.');
        candidate = name.substr(0, dot) + "-" + std::to_string(n) + (dot == std::string::npos ? "" : name.substr(dot));
    }
    return candidate;
}

// A header's value in ASCII: other bytes of a name (宋体, a client's file name) and controls
// as %XX, so that no header can be split or mangled.
std::string HeaderText(const std::string& text) {
    static const char KHex[] = "0123456789ABCDEF";
    std::string value;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '%') value += static_cast<char>(c);
        else value += {'%', KHex[c >> 4], KHex[c & 0xF]};
    }
    return value;
}

}  // namespace

// 422 says that the document would fail again: it ran out of the service's own time limit
// (which the pool does not try twice), or it broke a second server after the first. A server
// killed from outside (server-crashed) or none to take it is 503: later, it may convert.
int FailureStatus(const std::string& code, const office::TPoolResult& outcome) {
    const int status = request::HttpStatus(request::ErrorCodeNamed(code));
    if (status == 400) return status;
    if (outcome.NoServer || code == "server-crashed") return 503;
    // A server of someone else's may still be busy with it: that one's limit, not the document's.
    if (code == "timeout") return outcome.LeftServerBusy ? 503 : 422;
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
        {"pdf_tasks", {{"running", conversions.PdfTasks().Running()}, {"waiting", conversions.PdfTasks().Waiting()}}},
        {"servers", servers},
        {"confinement", {{"level", ConfinementName(confinement.Level)},
                         {"reason", confinement.Reason.empty() ? nlohmann::json() : nlohmann::json(confinement.Reason)}}},
        {"officeMemory", OfficeMemoryJson(conversions.OfficeMemoryMiB())},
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
                      TConversions& conversions, const std::function<bool()>& keepWaiting, TConversionRecord& record,
                      const TDocumentWatch* watch) {
    // The peer's route takes files to attach to the PDF in "embeds", and, as the peer does,
    // documents under any other field; /convert takes them in "files" only.
    std::vector<TUploadedFile> documents;
    std::vector<request::TEmbeddedFile> embeds;
    for (const TUploadedFile& file : form.Files()) {
        if (route == TConvertRoute::Peer && file.Field == "embeds") embeds.push_back({file.Path, file.ClientName});
        else if (route == TConvertRoute::Peer || file.Field == "files") documents.push_back(file);
        else throw EHttpError(400, "unknown form field \"" + file.Field + "\" (files go in \"files\")");
    }
    if (documents.empty()) throw EHttpError(400, "no files in the form field \"files\"");
    // Refused at the door, as the library would refuse it on a server's turn.
    for (const TUploadedFile& file : documents)
        if (file.Size == 0) {
            const EEmptyDocument empty(file.ClientName);
            return ErrorAnswer(route, request::HttpStatus(empty.Code()), ErrorCodeName(empty.Code()), empty.what());
        }
    if (documents.size() > conversions.Capacity())
        return ErrorAnswer(route, 413, "too-large",
                           std::to_string(documents.size()) + " files are more than the queue ever holds (" +
                               std::to_string(conversions.Capacity()) + "); send them in several requests");
    const TConversionPlan plan =
        route == TConvertRoute::Tool ? ToolRoutePlan(form.Fields()) : PeerRoutePlan(form.Fields(), embeds);

    std::vector<TConversionJob> jobs;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const TUploadedFile& file = documents[i];
        jobs.push_back({file.Path, file.ClientName, folder->File("output-" + std::to_string(i) + "." + plan.Format),
                        plan, folder});
        if (watch) {
            jobs.back().Phase = [watch, i](const char* phase) { watch->Phase(i, phase); };
            jobs.back().Progress = [watch, i](const TProgress& progress) { watch->Progress(i, progress); };
        }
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
        const int status = FailureStatus(code, outcomes[i]);
        if (status == 422 && code == "timeout") message += " (the service's limit for one document: it would run out of it again)";
        return timed(ErrorAnswer(route, status, code, message));
    }

    std::vector<TOutput> outputs;
    if (watch)
        for (std::size_t i = 0; i < jobs.size(); ++i) watch->Phase(i, "finish");
    for (const TConversionJob& job : jobs) outputs.push_back({Stem(job.Name) + "." + plan.Format, job.OutputPath});
    TAnswer answer = OutputsAnswer(FinishedOutputs(plan, std::move(outputs), *folder), *folder, outputName);
    for (const TConversionJob& job : jobs)
        if (const std::string fonts = *job.Fonts ? request::FontsText(**job.Fonts) : "unknown"; !fonts.empty())
            answer.Headers.emplace_back(KFontsHeader, HeaderText(job.Name + ": " + fonts));
    return timed(std::move(answer));
}

TAnswer OutputsAnswer(const std::vector<TOutput>& outputs, const TFolderFiles& folder, const std::string& outputName) {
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
