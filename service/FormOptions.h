// What a request's form fields ask of the conversion: on /convert the tool's long options by
// name, on the peer's route the peer's fields. A field that the service cannot honour is
// refused, naming it, never ignored.
#pragma once

#include <kestrovane/Finishing.h>
#include <kestrovane/Kestrovane.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::service {

using TFields = std::vector<std::pair<std::string, std::string>>;

struct TConversionPlan {
    TLoadOptions Load;
    std::optional<TExportOptions> Export;  // none: the plain PDF export
    TPageLayout Layout;                    // given to the document's pages before the export
    std::string Format = "pdf";            // the outputs' extension
    // Done on the PDFs after the office wrote them: merged in the order given, split, finished.
    bool Merge = false;
    std::optional<std::string> Split;  // pages|N|RANGES, as SplitSpans reads it
    bool SplitEachPage = false;        // each page of the split's ranges a part of its own
    TPdfFinish Finish;
};

// The split's parts of a PDF of this many pages; raises EHttpError 400 for a range outside them.
std::vector<TPageSpan> SplitParts(const TConversionPlan& plan, int pages);

// Raise EHttpError 400 naming the field.
TConversionPlan ToolRoutePlan(const TFields& fields);
TConversionPlan PeerRoutePlan(const TFields& fields);

}  // namespace kestrovane::service
