// `kestrovane pdf TASK ...`: the tasks on PDFs that the user has already (PdfTasks.h), done
// without an office server.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::cli {

inline constexpr const char* KPdfUsage = "usage: kestrovane pdf merge|split|flatten|encrypt|embed|metadata|rotate|stamp|watermark|bookmarks|optimize [options] INPUT...";

// The arguments after "pdf". Exit status 0 done, 1 an input failed, 2 usage error.
int RunPdfCommand(const std::vector<std::string>& arguments);

std::string PdfHelpText();

}  // namespace kestrovane::cli
