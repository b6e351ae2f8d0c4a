// Real checks of a PDF, through poppler's pdfinfo, pdftotext and pdffonts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrovane::harness {

// Pages as pdfinfo reads them; -1 when pdfinfo does not take the file for a PDF.
int PdfPages(const std::string& fileName);
// The first page's width and height in points, rounded, as pdfinfo reads them; {0, 0} when it
// cannot.
std::pair<int, int> PdfPageSize(const std::string& fileName);
// The text layer, whitespace collapsed to single blanks, so that wrapped phrases match.
std::string PdfText(const std::string& fileName);
// The base names of the fonts embedded in the PDF (pdffonts), subset tags such as "ABCDEF+" removed.
std::vector<std::string> PdfEmbeddedFonts(const std::string& fileName);

}  // namespace kestrovane::harness
