// Paper size and orientation of a loaded document, set through the office's own page
// properties.
#pragma once

#include "Bridge.h"

#include <kestrovane/PageLayout.h>

namespace kestrovane {

// Lays every page of the document out on the layout's paper, so that the office lays the
// document out anew: the page styles of text documents and spreadsheets, the pages of
// presentations and drawings. An empty layout changes nothing.
void LayOutPages(TBridge& bridge, const TUNOTuple& document, const TPageLayout& layout);

}  // namespace kestrovane
