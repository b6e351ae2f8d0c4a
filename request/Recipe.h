// One recipe for a conversion, the tool's and the service's alike: the request resolved into a
// plan, the document loaded, laid out and exported, and the office's PDF made into the outputs
// that the plan asks for.
#pragma once

#include "ConversionOptions.h"

#include <kestrovane/Finishing.h>
#include <kestrovane/Kestrovane.h>
#include <kestrovane/PageImages.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::request {

struct TConversionPlan {
    TLoadOptions Load;
    std::optional<TExportOptions> Export;  // none: the plain PDF export
    TPageLayout Layout;
    bool UpdateIndexes = false;
    bool FailOnMissingFonts = false;
    std::string Format = "pdf";           // the outputs' extension
    std::optional<TImageFormat> Images;   // an image per page, drawn from the PDF, instead of it
    int Dpi = 96;
    bool Merge = false;
    std::optional<std::string> Split;  // pages|N|RANGES, as SplitSpans reads it
    bool SplitEachPage = false;        // each page of the split's ranges a part of its own
    TPdfFinish Finish;

    // The office's PDF is made into something else before it is written.
    bool Reworked() const { return !Finish.Empty() || Split || Merge || Images; }
};

// Reads the passwords that the request names: raises EKestrovane for one that cannot be read.
TConversionPlan PlanConversion(const TConversionRequest& request);

// Called as a document's steps end: "load", "export".
using TStepDone = std::function<void(const char* step)>;

// Loads the document under its name (the office tells the type by it), has the office update
// its indexes if the plan asks, gives its pages the plan's layout and exports it to output. Up to a size the document is uploaded to the server
// in one call; above it, or with streamFromClient, the server reads it from this client as it
// goes. A page range that selects no page fails with the code TErrorCode::PageRange. Returns the
// fonts that the office did not have while it exported; with the plan's FailOnMissingFonts,
// fonts missing without a metric-compatible substitute fail with TErrorCode::MissingFonts.
TFontReport ConvertDocument(TKestrovane& bridge, TStream& source, const std::string& name, const TConversionPlan& plan,
                            TStream& output, bool streamFromClient = false, const TStepDone& stepDone = {});

// The outputs of a document's PDF, in their order: the PDF finished, the split's parts, or its
// pages' images. A split's range beyond the pages fails with EPageMismatch.
std::vector<std::string> FinishDocument(const std::string& pdf, const TConversionPlan& plan);

// The parts of the plan's split of a PDF of this many pages; raises EPageMismatch for a range
// beyond them.
std::vector<TPageSpan> SplitParts(const TConversionPlan& plan, int pages);

// The documents' PDFs as one, in their order, with an outline entry each; finished unless a
// split follows, which finishes the parts.
std::string MergeDocuments(std::vector<TPdfPart> documents, const TConversionPlan& plan);

}  // namespace kestrovane::request
