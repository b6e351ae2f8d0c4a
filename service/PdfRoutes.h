// The peer's routes on PDFs that the client has already (/forms/pdfengines/...): its fields and
// statuses, the work done without the office by the tasks of PdfTasks.h.
#pragma once

#include "RouteTable.h"

#include <atomic>
#include <string>
#include <vector>

namespace kestrovane::service {

struct TPdfRoute {
    std::string Path;
    TFormAnswer Answer;
    TRouteDoc Doc;  // its summary, fields and answers
};

// Each route and what it makes of its form: the PDFs of "files" merged, split, flattened,
// encrypted, given files to attach ("embeds") or metadata, their metadata as JSON, or refused
// a conversion to PDF/A. A file that is not a PDF is refused with 400, naming it. The work on
// the PDFs is a task of the PDF task runner (PdfTaskRunner.h): a process of its own, in its
// turn, within its limits (422 past them). A task given up while the service drains is put
// down to the service's stop, else to its client's leaving.
std::vector<TPdfRoute> PdfRoutes(const std::atomic<bool>& draining);

// `kestrovane serve KPdfTaskVerb ...`: a task's process. Returns its exit status.
int RunPdfTask(const std::vector<std::string>& arguments);

}  // namespace kestrovane::service
