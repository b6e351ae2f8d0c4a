#include "PdfFilterOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace kestrovane::request {

namespace {

const std::set<std::string, std::less<>> KPdfFilterOptions = {
    "AllowDuplicateFieldNames", "CenterWindow", "Changes", "ConvertOOoTargetToPDFTarget", "DisplayPDFDocumentTitle",
    "DocumentOpenPassword", "EnableCopyingOfContent", "EnableTextAccessForAccessibilityTools", "EncryptFile",
    "ExportBookmarks", "ExportBookmarksToPDFDestination", "ExportFormFields", "ExportHiddenSlides",
    "ExportLinksRelativeFsys", "ExportNotes", "ExportNotesInMargin", "ExportNotesPages", "ExportOnlyNotesPages",
    "ExportPlaceholders", "FirstPageOnLeft", "FormsType", "HideViewerMenubar", "HideViewerToolbar",
    "HideViewerWindowControls", "InitialPage", "InitialView", "IsAddStream", "IsRedactMode", "IsSkipEmptyPages",
    "Magnification", "MaxImageResolution", "OpenBookmarkLevels", "OpenInFullScreenMode", "PageLayout", "PageRange",
    "PDFUACompliance", "PDFViewSelection", "PermissionPassword", "PreparedPasswords", "PreparedPermissionPassword",
    "Printing", "Quality", "ReduceImageResolution", "ResizeWindowToInitialPage", "RestrictPermissions", "Selection",
    "SelectPdfVersion", "SignatureCertificate", "SignatureContactInfo", "SignatureLocation", "SignaturePassword",
    "SignatureReason", "SignatureTSA", "SignPDF", "SinglePageSheets", "TiledWatermark", "UseLosslessCompression",
    "UseReferenceXObject", "UseTaggedPDF", "UseTransitionEffects", "ViewPDFAfterExport", "Watermark", "WatermarkColor",
    "WatermarkFontHeight", "WatermarkFontName", "WatermarkRotateAngle", "Zoom",
};

// Edits from one to the other, letter case aside.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

}  // namespace

bool IsPdfFilterOption(const std::string& name) {
    return KPdfFilterOptions.contains(name);
}

std::vector<std::string> NearPdfFilterOptions(const std::string& name) {
    std::vector<std::pair<std::size_t, std::string>> near;
    const std::size_t limit = std::max<std::size_t>(1, name.size() / 3);
    for (const std::string& option : KPdfFilterOptions)
        if (const std::size_t distance = Distance(name, option); distance <= limit) near.emplace_back(distance, option);
    std::sort(near.begin(), near.end());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < near.size() && i < 3; ++i) names.push_back(near[i].second);
    return names;
}

}  // namespace kestrovane::request
