// The fuzz build's stand-in for the work on PDFs (QPDF and poppler), which the options' readers
// never reach: a run that reached it would end in this exception, which the fuzzer reports.
#include <kestrovane/Finishing.h>
#include <kestrovane/PageImages.h>

#include <stdexcept>

namespace kestrovane {

namespace {

[[noreturn]] void NoPdfs() { throw std::logic_error("the fuzz build works on no PDF"); }

}  // namespace

int PdfPageCount(std::string_view) { NoPdfs(); }
std::vector<TPdfBookmark> ReadPdfBookmarks(std::string_view) { NoPdfs(); }
std::string FinishPdf(std::string_view, const TPdfFinish&) { NoPdfs(); }
std::string MergePdfs(const std::vector<TPdfPart>&, const TPdfFinish&) { NoPdfs(); }
std::vector<std::string> SplitPdf(std::string_view, const std::vector<TPageSpan>&, const TPdfFinish&) { NoPdfs(); }
std::vector<std::string> RenderPdfPages(std::string_view, TImageFormat, int) { NoPdfs(); }

}  // namespace kestrovane
