// Tasks on PDFs that the user has already, the tool's `kestrovane pdf` and the service's
// /forms/pdfengines routes alike: no office takes part, only the finishing of the recipe.
#pragma once

#include "Recipe.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::request {

// A PDF and its file name, for the outputs' names and the messages.
struct TNamedPdf {
    std::string Name;
    std::string Pdf;
};

// Readers look for a PDF's header within its first kilobyte.
inline constexpr std::size_t KPdfHeaderWindow = 1024;

// Raises EUsage naming the input whose first bytes (up to KPdfHeaderWindow) hold no PDF header:
// a check that reads no more of it.
void CheckPdfHeader(const std::string& name, std::string_view start);

// Raises EUsage naming the input that is not a PDF, or that needs a password to open.
void CheckPdfInputs(const std::vector<TNamedPdf>& inputs);

// What the plan makes of the inputs: their merge "merged.pdf" (in the given order), the parts of
// each one's split "NAME-1.pdf"..., or each one finished under its own name. A split's range
// beyond a PDF's pages raises EPageMismatch.
std::vector<TNamedPdf> FinishPdfs(std::vector<TNamedPdf> inputs, const TConversionPlan& plan);

// The document information of a PDF as a JSON object: each Info entry, and the standard keys
// that only its XMP holds.
nlohmann::json PdfMetadataJson(const std::string& pdf);

// The outline of a PDF as a JSON list of {"title", "page", "children"}, as --outline takes it.
nlohmann::json PdfBookmarksJson(const std::string& pdf);

// Why a PDF that exists is not made PDF/A or PDF/UA here: raises EUsage, always.
[[noreturn]] void RefusePdfAConversion();

}  // namespace kestrovane::request
