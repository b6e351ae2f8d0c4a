#include "PdfFile.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

namespace kestrovane {

std::vector<std::string> SplitPdf(std::string_view pdf, const std::vector<TPageSpan>& spans, const TPdfFinish& finish) {
    finishing::TPdfFile source(pdf);
    const std::vector<QPDFObjectHandle> pages = source.Document().getAllPages();
    std::vector<std::string> parts;
    for (const TPageSpan& span : spans) {
        if (span.First < 1 || span.First > span.Last || span.Last > static_cast<int>(pages.size()))
            throw EKestrovane("pages " + std::to_string(span.First) + "-" + std::to_string(span.Last) +
                              " are not pages of the PDF");
        finishing::TPdfFile part;
        finishing::WithQpdf("cannot split the PDF", [&] {
            QPDFPageDocumentHelper partPages(part.Document());
            for (int page = span.First; page <= span.Last; ++page) partPages.addPage(pages[page - 1], false);
        });
        part.TakePdfAIdentity(source);
        parts.push_back(part.Write(finish));
    }
    return parts;
}

}  // namespace kestrovane
