// The office's font report in words: the tool's warnings, the service's response header, the
// refusal's message.
#pragma once

#include <kestrovane/FontReport.h>

#include <string>

namespace kestrovane::request {

// "Calibri -> Carlito (metric-compatible); Zorblax -> DejaVu Sans (missing)"; "unknown" when
// the office cannot tell; empty when no font was missing.
std::string FontsText(const TFontReport& report);

// Those missing without a metric-compatible substitute: "Zorblax -> DejaVu Sans"; empty for none.
std::string MissingFontsText(const TFontReport& report);

// Raises EKestrovane with TErrorCode::MissingFonts, naming them, for fonts missing without a
// metric-compatible substitute.
void RefuseMissingFonts(const TFontReport& report);

}  // namespace kestrovane::request
