// A small Rich Text Format writer for the document model of Qt's rich-text edit, which can
// read RTF nowhere and write it nowhere: the demonstration hands the rich edit's content to the
// office server as an RTF stream.
//
// Written: paragraphs, text colour, bold, italic, underline, font size and font family, tabs
// and line breaks inside a paragraph. Text is 7-bit: `\`, `{` and `}` are escaped, every other
// character above U+007F becomes \uN? (N the signed 16-bit UTF-16 code unit, '?' the fallback
// that readers without Unicode show), characters beyond the BMP as their two surrogates.
// Images, tables and paragraph layout are not written (the text of table cells is, one
// paragraph each).
#pragma once

#include <string>

class QTextDocument;

namespace kestrovane {
class TStream;
}

namespace kestrovane::demo {

// The whole document as one RTF group.
std::string RtfFromDocument(const QTextDocument& document);

// Writes RtfFromDocument at the stream's position; the stream stands after it.
void SaveDocumentAsRtf(const QTextDocument& document, TStream& stream);

}  // namespace kestrovane::demo
