// Finishing steps that change pages or the outline: rotation, a text mark over or under the
// content, the outline replaced, images re-encoded as JPEG.
#pragma once

#include <kestrovane/Finishing.h>

#include <vector>

class QPDF;

namespace kestrovane::finishing {

// Which of the document's pages the ranges select ("1-3,5,8-"; empty: all); raises EKestrovane
// for a range beyond them.
std::vector<bool> SelectedPages(const std::string& ranges, int pages);

void RotatePages(QPDF& document, const TPdfRotation& rotation);
void DrawTextMark(QPDF& document, const TPdfTextMark& mark);
void WriteOutline(QPDF& document, const std::vector<TPdfBookmark>& outline);
std::vector<TPdfBookmark> ReadOutline(QPDF& document);
void RecompressImages(QPDF& document, int quality);

}  // namespace kestrovane::finishing
