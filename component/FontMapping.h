// The office's own log of the fonts it used in place of those asked for (the toolkit's
// XFontMappingUse, in offices from 7.3 on).
#pragma once

#include "Bridge.h"

#include <kestrovane/FontReport.h>

namespace kestrovane {

// Starts the office's log afresh and gives the reference to it that FinishFontTracking takes;
// none when the office keeps no log. The log is the office process's, not the connection's: two
// documents converted at once on one server share it.
TUNOTuple StartFontTracking(TBridge& bridge);

// Ends the log and tells what it holds, and releases the reference; not Known without one.
TFontReport FinishFontTracking(TBridge& bridge, TUNOTuple& log);

}  // namespace kestrovane
