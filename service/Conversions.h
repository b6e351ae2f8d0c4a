// The service's documents on its pool of office servers: submitted by the request threads, a
// request's documents all or none (a full queue refuses at once), each request waiting on its
// own ticket. A request whose client went away cancels its ticket: its documents that no server
// has begun are dropped; those underway keep its folder until they end. Beside them, the tasks
// on PDFs that clients send, which take no office server (PdfTaskRunner.h).
#pragma once

#include "Confinement.h"
#include "Metrics.h"
#include "PdfTaskRunner.h"
#include "Recipe.h"
#include "ServiceOptions.h"
#include "UploadFolder.h"

#include <kestrovane/Kestrovane.h>
#include <kestrovane/office/ServerPool.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrovane::service {

// One document: the upload, the name it reached the service under (the office tells the type
// by its extension), and where its output goes.
struct TConversionJob {
    std::string SourcePath;
    std::string Name;
    std::string OutputPath;
    request::TConversionPlan Plan;
    std::shared_ptr<const TUploadFolder> Folder;  // of SourcePath and OutputPath
    // Where the conversion leaves the fonts that the office did not have, for the answer.
    std::shared_ptr<std::optional<TFontReport>> Fonts = std::make_shared<std::optional<TFontReport>>();
    // Told on the server's thread as the document's steps begin ("load" once a server takes it,
    // "export"), and the office's own progress; unset for a request that nobody follows.
    std::function<void(const char* phase)> Phase{};
    TProgressCallback Progress{};
};

// What a followed request (a job) hears of each of its documents, by its place in the request.
struct TDocumentWatch {
    std::function<void(std::size_t document, const char* phase)> Phase;  // "load", "export", "finish"
    std::function<void(std::size_t document, const TProgress& progress)> Progress;
};

class TConversions {
public:
    // Starts the servers (side by side) and returns once each is up or failed to start.
    TConversions(const TServiceOptions& options, TMetrics& metrics);

    // Raises EQueueFull when the queue lacks room for every job.
    std::shared_ptr<office::TPoolTicket> Submit(std::vector<TConversionJob> jobs);
    bool QueueFull() const { return FPool.Full(); }
    // The most documents that the queue holds: a request with more can never be taken.
    std::size_t Capacity() const { return FOptions.MaxQueue; }
    std::size_t Waiting() const { return FPool.Waiting(); }
    std::vector<office::TServerHealth> Health() const { return FPool.Health(); }
    int ServersUp() const;
    // Servers converting a document now.
    int ServersBusy() const { return FBusy.load(); }
    const TServiceConfinement& Confinement() const { return FConfinement; }
    TPdfTaskRunner& PdfTasks() { return FPdfTasks; }
    const TPdfTaskRunner& PdfTasks() const { return FPdfTasks; }
    // Of each server of the service's own; 0 without any.
    long OfficeMemoryMiB() const;

private:
    const TServiceOptions& FOptions;
    TMetrics& FMetrics;
    const TServiceConfinement FConfinement;
    std::atomic<int> FBusy{0};
    TPdfTaskRunner FPdfTasks;
    // Drops the documents not begun, waits for those underway, stops the servers.
    office::TServerPool FPool;
};

}  // namespace kestrovane::service
