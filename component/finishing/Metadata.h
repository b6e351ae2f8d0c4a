// The document information of a PDF, in its Info dictionary and in its XMP metadata alike.
#pragma once

#include <kestrovane/Finishing.h>

#include <string>

class QPDF;

namespace kestrovane::finishing {

// The metadata, and the PDF/A conformance level when one is given.
void ApplyMetadata(QPDF& document, const TPdfMetadata& metadata, std::optional<char> pdfaConformance);

// The XMP packet with the given values replacing those it had; the rest untouched.
std::string XmpWithMetadata(const std::string& xmp, const TPdfMetadata& metadata);
// An ISO 8601 date as the document information writes it; raises EKestrovane for another text.
std::string PdfDate(const std::string& iso);

// The metadata that the Info dictionary holds, the XMP giving the standard keys it lacks.
TPdfMetadata ReadMetadata(QPDF& document);
// A date of the document information as ISO 8601; as it is when it is not a PDF date.
std::string IsoDate(const std::string& pdfDate);

// The XMP packet with its PDF/A identification naming this conformance level.
std::string XmpWithConformance(const std::string& xmp, char conformance);

}  // namespace kestrovane::finishing
