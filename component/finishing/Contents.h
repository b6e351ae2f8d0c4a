// Finishing steps that change what a PDF holds besides its metadata: form fields and
// annotations drawn into the pages, attached files, and the PDF/A identity of a source.
#pragma once

#include <kestrovane/Finishing.h>

#include <vector>

class QPDF;

namespace kestrovane::finishing {

void FlattenAnnotations(QPDF& document);
void AttachFiles(QPDF& document, const std::vector<TPdfAttachment>& attachments);
// Whether the document's XMP names a PDF/A part.
bool IsPdfA(QPDF& document);
// The source's XMP, output intents and document information given to target, naming level B.
void CopyPdfAIdentity(QPDF& target, QPDF& source);

}  // namespace kestrovane::finishing
