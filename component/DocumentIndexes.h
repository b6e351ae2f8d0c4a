// The indexes of a loaded text document (tables of contents, alphabetical indexes...), brought
// up to date by the office.
#pragma once

#include "Bridge.h"

namespace kestrovane {

// Has the office update every index of the document, so that its entries and page numbers
// are those of the text as laid out now. A document that holds no indexes, such as a
// spreadsheet, is left as it is.
void UpdateDocumentIndexes(TBridge& bridge, const TUNOTuple& document);

}  // namespace kestrovane
