#include "PdfFilterOptions.h"

#include "Values.h"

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

}  // namespace

bool IsPdfFilterOption(const std::string& name) {
    return KPdfFilterOptions.contains(name);
}

std::vector<std::string> NearPdfFilterOptions(const std::string& name) {
    return NearestNames(name, {KPdfFilterOptions.begin(), KPdfFilterOptions.end()});
}

}  // namespace kestrovane::request
