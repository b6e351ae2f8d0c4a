#include "Metadata.h"
#include "PageEdits.h"
#include "PdfFile.h"

namespace kestrovane {

int PdfPageCount(std::string_view pdf) {
    return finishing::TPdfFile(pdf).Pages();
}

TPdfMetadata ReadPdfMetadata(std::string_view pdf) {
    finishing::TPdfFile file(pdf);
    return finishing::WithQpdf("cannot read the document information", [&] { return finishing::ReadMetadata(file.Document()); });
}

std::vector<TPdfBookmark> ReadPdfBookmarks(std::string_view pdf) {
    finishing::TPdfFile file(pdf);
    return finishing::WithQpdf("cannot read the outline", [&] { return finishing::ReadOutline(file.Document()); });
}

std::string FinishPdf(std::string_view pdf, const TPdfFinish& finish) {
    return finishing::TPdfFile(pdf).Write(finish);
}

}  // namespace kestrovane
