// The office's own log of the fonts it used in place of those asked for (the toolkit's
// XFontMappingUse, in offices from 7.3 on).
#pragma once

#include "Bridge.h"

#include <kestrovane/FontReport.h>

namespace kestrovane {

// Starts the office's log afresh; false when the office keeps none. The log is the office
// process's, not the connection's: two documents converted at once on one server share it.
bool StartFontTracking(TBridge& bridge);

// Ends the log and tells what it holds; not Known when the office keeps none.
TFontReport FinishFontTracking(TBridge& bridge);

}  // namespace kestrovane
