#include "JobRoutes.h"

#include "Caseless.h"
#include "FormOptions.h"
#include "HttpError.h"

#include <cstdlib>

namespace kestrovane::service {

namespace {

// A comment line that keeps proxies and clients from taking a quiet stream for a dead one.
constexpr std::chrono::seconds KHeartbeat{15};
constexpr std::chrono::milliseconds KEventWait{500};

TAnswer JsonAnswer(int status, const nlohmann::json& body) {
    return {status, "application/json", {}, body.dump() + "\n", {}, {}};
}

TAnswer NoSuchJob() { return ErrorAnswer(TConvertRoute::Tool, 404, "no-such-job", "no such job"); }

// "/jobs/ID..." -> ID.
std::string JobId(const std::string& path) {
    const std::size_t start = std::string_view("/jobs/").size();
    return path.substr(start, path.find('/', start) - start);
}

std::string EventText(const TJobEvent& event) {
    return "id: " + std::to_string(event.Id) + "\nevent: " + event.Type + "\ndata: " + event.Data.dump() + "\n\n";
}

// The events after lastSeen as they come, a heartbeat when none came for a while; ends with the
// job, when it goes, or when the service stops.
std::function<std::string()> EventStream(TJobs& jobs, std::string id, std::string owner, std::uint64_t lastSeen) {
    return [&jobs, id = std::move(id), owner = std::move(owner), lastSeen, ended = false]() mutable {
        const auto quietSince = std::chrono::steady_clock::now();
        while (!ended && !jobs.Stopping()) {
            const std::optional<TJobs::TEvents> events = jobs.EventsAfter(id, owner, lastSeen, KEventWait);
            if (!events) break;
            ended = events->Ended;
            std::string text;
            for (const TJobEvent& event : events->Events) text += EventText(event);
            if (!events->Events.empty()) lastSeen = events->Events.back().Id;
            if (!text.empty()) return text;
            if (std::chrono::steady_clock::now() - quietSince >= KHeartbeat) return std::string(": heartbeat\n\n");
        }
        return std::string();
    };
}

}  // namespace

std::vector<TRoute> JobRoutes(TJobs& jobs, const TConversions& conversions, const std::atomic<bool>& draining) {
    const auto job = [&jobs](const TRequestHead& head) -> std::optional<TAnswer> {
        const std::string id = JobId(head.Path());
        const std::optional<nlohmann::json> state =
            head.Method() == "DELETE" ? jobs.Cancel(id, head.Credential()) : jobs.State(id, head.Credential());
        return state ? JsonAnswer(200, *state) : NoSuchJob();
    };
    const auto events = [&jobs](const TRequestHead& head) -> std::optional<TAnswer> {
        const std::string id = JobId(head.Path());
        if (!jobs.State(id, head.Credential())) return NoSuchJob();
        const char* last = head.Header("Last-Event-ID");
        TAnswer answer{200, "text/event-stream", {{"Cache-Control", "no-store"}, {"Connection", "close"}}, {}, {}, {}};
        answer.Stream = EventStream(jobs, id, head.Credential(), last ? std::strtoull(last, nullptr, 10) : 0);
        return answer;
    };
    const auto result = [&jobs](const TRequestHead& head) -> std::optional<TAnswer> {
        std::optional<TAnswer> answer = jobs.Result(JobId(head.Path()), head.Credential());
        return answer ? std::move(*answer) : NoSuchJob();
    };
    const auto refusals = [&jobs, &conversions, &draining](const TRequestHead& head) -> std::optional<TAnswer> {
        if (draining) return ErrorAnswer(TConvertRoute::Tool, 503, "draining", "the service is stopping");
        if (conversions.QueueFull()) return QueueFullAnswer(TConvertRoute::Tool, "the queue is full; try again later");
        if (jobs.Full())
            return ErrorAnswer(TConvertRoute::Tool, 429, "jobs-full", "the service holds as many jobs as it may; try again later");
        const char* type = head.Header("Content-Type");
        if (!type || !StartsCaseless(type, "multipart/form-data"))
            return ErrorAnswer(TConvertRoute::Tool, 415, "bad-form", "the body must be a multipart/form-data form");
        return std::nullopt;
    };
    const auto start = [&jobs](TDetachedForm& form) {
        // Refused now what would fail the job at once: its options, and no document.
        ToolRoutePlan(form.Form->Fields());
        const auto& files = form.Form->Files();
        if (std::none_of(files.begin(), files.end(), [](const TUploadedFile& file) { return file.Field == "files"; }))
            throw EHttpError(400, "no files in the form field \"files\"");
        const std::string id = jobs.Start(std::move(form.Form), form.Folder, form.Reserved, form.Credential);
        if (id.empty())
            return ErrorAnswer(TConvertRoute::Tool, 429, "jobs-full", "the service holds as many jobs as it may; try again later");
        form.Reserved = 0;  // the job's now
        TAnswer answer = JsonAnswer(202, *jobs.State(id, form.Credential));
        answer.Headers.emplace_back("Location", "/jobs/" + id);
        return answer;
    };
    const std::vector<std::string> read = {"GET", "HEAD"};
    const TRouteAnswer noSuchJob{404, {"application/json"}, "no such job: unknown, freed, or another credential's"};
    const TRouteAnswer state{200, {"application/json"}, "the job's state"};
    return {
        {.Path = "/jobs",
         .Methods = {"POST"},
         .Handler = refusals,
         .Convert = TConvertRoute::Tool,
         .Detached = start,
         .Doc = {.Summary = "Converts the documents as /convert does, in a job that the client follows",
                 .Answers = {{202, {"application/json"}, "the job's state; Location: /jobs/ID"}, {429, {}, ""}},
                 .Fields = ToolRouteFields()}},
        {.Path = "/jobs/{id}",
         .Methods = {"GET", "HEAD", "DELETE"},
         .Handler = job,
         .Doc = {.Summary = "The job's state (DELETE: cancels and frees it)", .Answers = {state, noSuchJob}}},
        {.Path = "/jobs/{id}/events",
         .Methods = {"GET"},
         .Handler = events,
         .Doc = {.Summary = "The job's states as Server-Sent Events, from the one after Last-Event-ID",
                 .Answers = {{200, {"text/event-stream"}, "an event per change, until the job ends"}, noSuchJob}}},
        {.Path = "/jobs/{id}/result",
         .Methods = read,
         .Handler = result,
         .Doc = {.Summary = "What /convert would have answered: the output, a ZIP of the outputs, or the failure",
                 .Answers = {{200, {"application/pdf", "application/zip", "application/octet-stream"},
                              "the output, or a ZIP of the outputs"},
                             {409, {"application/json"}, "the job has not ended"},
                             noSuchJob,
                             {400, {}, ""}, {422, {}, ""}, {500, {}, ""}, {503, {}, ""}}}},
    };
}

}  // namespace kestrovane::service
