// What the office wrote, or what the client uploaded, made into what the request asked for:
// merged into one PDF, split into parts, finished (PdfTasks.h). Done in memory, on the
// request's thread.
#pragma once

#include "FormOptions.h"
#include "PdfTasks.h"
#include "UploadFolder.h"

#include <string>
#include <vector>

namespace kestrovane::service {

struct TOutput {
    std::string Name;  // for the client: "report.pdf"
    std::string Path;  // in the request's folder
};

// The outputs as the plan wants them, new files written to the folder. Raises EHttpError 400
// for a split's range beyond a document's pages.
std::vector<TOutput> FinishedOutputs(const TConversionPlan& plan, std::vector<TOutput> converted,
                                     const TUploadFolder& folder);

// The files' bytes under the files' names.
std::vector<request::TNamedPdf> ReadOutputs(const std::vector<TOutput>& files);
// The PDFs written to new files of the folder.
std::vector<TOutput> WriteOutputs(const std::vector<request::TNamedPdf>& pdfs, const TFolderFiles& folder);

}  // namespace kestrovane::service
