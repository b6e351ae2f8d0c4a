// Real checks of a PDF, through poppler's pdfinfo and pdftotext.
#pragma once

#include <string>

namespace kestrovane::test {

// Pages as pdfinfo reads them; -1 when pdfinfo does not take the file for a PDF.
int PdfPages(const std::string& fileName);
// The text layer, whitespace collapsed to single blanks, so that wrapped phrases match.
std::string PdfText(const std::string& fileName);

}  // namespace kestrovane::test
