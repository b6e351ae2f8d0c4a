// The peer's routes on PDFs that the client has already (/forms/pdfengines/...): its fields and
// statuses, the work done without the office by the tasks of PdfTasks.h.
#pragma once

#include "Routes.h"

#include <span>
#include <string>

namespace kestrovane::service {

struct TPdfRoute {
    std::string Path;
    TFormAnswer Answer;
};

// Each route and what it makes of its form: the PDFs of "files" merged, split, flattened,
// encrypted, given files to attach ("embeds") or metadata, their metadata as JSON, or refused
// a conversion to PDF/A. A file that is not a PDF is refused with 400, naming it.
std::span<const TPdfRoute> PdfRoutes();

}  // namespace kestrovane::service
