#include "Jobs.h"

#include "HttpError.h"
#include "JsonLog.h"
#include "Routes.h"

#include <kestrovane/Progress.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>

namespace kestrovane::service {

namespace {

using TClock = std::chrono::steady_clock;

// A follower that reconnects after this many changes gets the state as it is then (each event
// carries the whole state), not every progress step between.
constexpr std::size_t KEventsKept = 256;
constexpr std::chrono::seconds KSweepInterval{1};

bool Ended(const std::string& state) { return state == "done" || state == "failed" || state == "cancelled"; }

std::uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The name in an answer's Content-Disposition: filename="NAME".
std::string AttachmentName(const TAnswer& answer) {
    for (const auto& [name, value] : answer.Headers) {
        if (name != "Content-Disposition") continue;
        const std::size_t start = value.find("filename=\"");
        if (start == std::string::npos) break;
        const std::size_t end = value.find('"', start + 10);
        return value.substr(start + 10, end - start - 10);
    }
    return {};
}

}  // namespace

std::string RandomJobId() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) throw std::runtime_error("getrandom failed");
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    char text[33];
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

struct TJobs::TJob {
    std::string Id;
    std::string Owner;
    std::uint64_t Sequence = 0;
    std::string State = "queued";
    struct TDocument {
        std::string Name;
        std::string Phase;  // empty until a server begins it
        nlohmann::json Progress;
    };
    std::vector<TDocument> Documents;
    std::shared_ptr<TUploadFolder> Folder;
    std::uint64_t Reserved = 0;  // of the upload budget: its uploads, then its result too
    std::optional<TAnswer> Final;  // done or failed: /convert's answer
    std::deque<TJobEvent> Events;
    std::uint64_t NextEvent = 1;
    TClock::time_point EndedAt;
    std::atomic<bool> Cancelled{false};
    bool Running = true;  // its thread has not returned
};

TJobs::TJobs(TJobLimits limits, TConversions& conversions, TUploadBudget& budget, const std::atomic<bool>& stopping)
    : FLimits(limits), FConversions(conversions), FBudget(budget), FStopping(stopping),
      FSweeper([this] { Sweep(); }) {}

TJobs::~TJobs() {
    {
        const std::lock_guard lock(FLock);
        FClosing = true;
        for (auto& [id, job] : FJobs) job->Cancelled = true;
    }
    FChanged.notify_all();
    FSweeper.join();
    FTasks.JoinAll();
    const std::lock_guard lock(FLock);
    while (!FJobs.empty()) FreeLocked(FJobs.begin()->first);
}

bool TJobs::Full() const {
    const std::lock_guard lock(FLock);
    return FJobs.size() >= FLimits.MaxJobs;
}

std::string TJobs::Start(std::unique_ptr<TForm> form, std::shared_ptr<TUploadFolder> folder, std::uint64_t reserved,
                         std::string owner) {
    auto job = std::make_shared<TJob>();
    job->Id = RandomJobId();
    job->Owner = std::move(owner);
    job->Folder = folder;
    for (const TUploadedFile& file : form->Files())
        if (file.Field == "files") job->Documents.push_back({file.ClientName, {}, nullptr});
    {
        const std::lock_guard lock(FLock);
        if (FJobs.size() >= FLimits.MaxJobs) return {};
        job->Reserved = reserved;
        job->Sequence = ++FSequence;
        FJobs[job->Id] = job;
        Changed(*job, "queued");
    }
    // The folder is captured first, so that it goes after the form that reads it.
    FTasks.Start([this, job, folder = std::move(folder), form = std::shared_ptr<TForm>(std::move(form))] {
        TDocumentWatch watch{
            .Phase = [this, &job](std::size_t index, const char* phase) {
                const std::lock_guard lock(FLock);
                if (Ended(job->State)) return;
                job->Documents.at(index).Phase = phase;
                if (job->State != "queued") return Changed(*job, "progress");
                job->State = "converting";
                Changed(*job, "converting");
                // The jobs behind it move up.
                for (auto& [id, other] : FJobs)
                    if (other->State == "queued" && other->Sequence > job->Sequence) Changed(*other, "queued");
            },
            .Progress = [this, &job](std::size_t index, const TProgress& progress) {
                const std::lock_guard lock(FLock);
                nlohmann::json now = {{"phase", PhaseName(progress.Phase)}, {"text", progress.Text},
                                      {"value", progress.Value}, {"range", progress.Range}};
                nlohmann::json& kept = job->Documents.at(index).Progress;
                if (Ended(job->State) || kept == now) return;
                kept = std::move(now);
                Changed(*job, "progress");
            }};
        TConversionRecord record;
        TAnswer answer;
        try {
            answer = ConvertAnswer(TConvertRoute::Tool, *form, folder, "", FConversions,
                                   [&] { return !FStopping && !job->Cancelled; }, record, &watch);
        } catch (const EHttpError& e) {
            answer = ErrorAnswer(TConvertRoute::Tool, e.Status, "bad-request", e.what());
        } catch (const std::exception& e) {
            answer = ErrorAnswer(TConvertRoute::Tool, 500, "error", e.what());
        }
        std::unique_lock lock(FLock);
        job->Running = false;
        if (!Ended(job->State)) {
            // The result counts in the budget as the uploads do; with no room for it, it is not kept.
            const std::uint64_t bytes = answer.Status == 200 ? FileSize(answer.FilePath) : 0;
            if (answer.Status == 200 && !FBudget.Reserve(bytes))
                answer = ErrorAnswer(TConvertRoute::Tool, 503, "uploads-full", "no room is left to keep the job's result");
            else
                job->Reserved += bytes;
            job->State = answer.Status == 200 ? "done" : "failed";
            job->Final = std::move(answer);
            job->EndedAt = TClock::now();
            Changed(*job, job->State);
        }
        const std::string state = job->State;
        FChanged.notify_all();
        lock.unlock();
        // The id is the job's only secret where no credentials are configured: not in the log.
        WriteLogLine({{"event", "job"}, {"state", state}, {"files", record.Files}, {"server", record.Server},
                      {"attempts", record.Attempts}});
    });
    return job->Id;
}

std::shared_ptr<TJobs::TJob> TJobs::Find(const std::string& id, const std::string& owner) const {
    const auto found = FJobs.find(id);
    return found == FJobs.end() || found->second->Owner != owner ? nullptr : found->second;
}

std::optional<nlohmann::json> TJobs::State(const std::string& id, const std::string& owner) const {
    const std::lock_guard lock(FLock);
    const std::shared_ptr<TJob> job = Find(id, owner);
    if (!job) return std::nullopt;
    return StateLocked(*job);
}

std::optional<TAnswer> TJobs::Result(const std::string& id, const std::string& owner) const {
    const std::lock_guard lock(FLock);
    const std::shared_ptr<TJob> job = Find(id, owner);
    if (!job) return std::nullopt;
    if (!job->Final) return ErrorAnswer(TConvertRoute::Tool, 409, "not-done", "the job is " + job->State);
    return *job->Final;
}

std::optional<nlohmann::json> TJobs::Cancel(const std::string& id, const std::string& owner) {
    const std::lock_guard lock(FLock);
    const std::shared_ptr<TJob> job = Find(id, owner);
    if (!job) return std::nullopt;
    if (!Ended(job->State)) {
        // Its thread sees the flag within a tenth of a second and drops the documents not begun.
        job->Cancelled = true;
        const bool queued = job->State == "queued";
        job->State = "cancelled";
        job->EndedAt = TClock::now();
        Changed(*job, "cancelled");
        if (queued)
            for (auto& [otherId, other] : FJobs)
                if (other->State == "queued" && other->Sequence > job->Sequence) Changed(*other, "queued");
    }
    nlohmann::json state = StateLocked(*job);
    FreeLocked(id);
    return state;
}

std::optional<TJobs::TEvents> TJobs::EventsAfter(const std::string& id, const std::string& owner, std::uint64_t after,
                                                 std::chrono::milliseconds wait) const {
    std::unique_lock lock(FLock);
    std::shared_ptr<TJob> job = Find(id, owner);
    if (!job) return std::nullopt;
    FChanged.wait_for(lock, wait, [&] {
        return FClosing || Ended(job->State) || job->NextEvent > after + 1 || !FJobs.contains(id);
    });
    TEvents events;
    for (const TJobEvent& event : job->Events)
        if (event.Id > after) events.Events.push_back(event);
    events.Ended = FClosing || Ended(job->State);
    return events;
}

void TJobs::WaitRunning(std::chrono::seconds limit) {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, limit, [this] {
        for (const auto& [id, job] : FJobs)
            if (job->Running && !job->Cancelled) return false;
        return true;
    });
}

void TJobs::Changed(TJob& job, const std::string& type) {
    job.Events.push_back({job.NextEvent++, type, StateLocked(job)});
    if (job.Events.size() > KEventsKept) job.Events.pop_front();
    FChanged.notify_all();
}

nlohmann::json TJobs::StateLocked(const TJob& job) const {
    nlohmann::json documents = nlohmann::json::array();
    for (const TJob::TDocument& document : job.Documents) {
        nlohmann::json entry = {{"name", document.Name},
                                {"phase", document.Phase.empty() ? nlohmann::json() : nlohmann::json(document.Phase)},
                                {"progress", document.Progress}};
        // The office's export counts pages.
        if (document.Progress.is_object() && document.Progress["phase"] == "exporting" && document.Progress["range"] > 0)
            entry["pages"] = document.Progress["range"];
        documents.push_back(std::move(entry));
    }
    nlohmann::json state = {{"id", job.Id}, {"state", job.State}, {"documents", documents}};
    if (job.State == "queued") {
        std::size_t place = 1;
        for (const auto& [id, other] : FJobs)
            if (other->State == "queued" && other->Sequence < job.Sequence) ++place;
        state["place"] = place;
    }
    if (job.Final && job.State == "done")
        state["outputs"] = nlohmann::json::array(
            {{{"name", AttachmentName(*job.Final)}, {"type", job.Final->ContentType}, {"bytes", FileSize(job.Final->FilePath)}}});
    if (job.Final && job.State == "failed")
        state["error"] = {{"status", job.Final->Status}, {"code", job.Final->Error.Code}, {"message", job.Final->Error.Message}};
    return state;
}

void TJobs::FreeLocked(const std::string& id) {
    const auto found = FJobs.find(id);
    if (found == FJobs.end()) return;
    TJob& job = *found->second;
    FBudget.Release(job.Reserved);
    job.Reserved = 0;
    job.Final.reset();
    job.Folder.reset();
    FJobs.erase(found);
    FChanged.notify_all();
}

void TJobs::Sweep() {
    std::unique_lock lock(FLock);
    while (!FClosing) {
        FChanged.wait_for(lock, KSweepInterval);
        const TClock::time_point now = TClock::now();
        std::vector<std::string> expired;
        for (const auto& [id, job] : FJobs)
            if (Ended(job->State) && now - job->EndedAt >= FLimits.ResultsKept) expired.push_back(id);
        for (const std::string& id : expired) FreeLocked(id);
    }
}

}  // namespace kestrovane::service
