// Finishing a converted PDF on the client, without the office: merging several into one,
// splitting one into parts, its document information, strong encryption and fast web view.
//
//   const std::string pdf = ...;  // ExportPDF into a TMemoryStream
//   kestrovane::TPdfFinish finish;
//   finish.Metadata.Title = "Harbour survey";
//   finish.Protection.emplace();
//   finish.Protection->OpenPassword = "secret";  // AES-256
//   const std::string done = kestrovane::FinishPdf(pdf, finish);
//
// PDFs are passed as their bytes. A PDF that cannot be read raises EKestrovane
// ("not a PDF that can be read: ...").
#pragma once

#include "Api.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrovane {

// The document information; what is not given stays as it is. A PDF that carries XMP metadata
// (PDF/A does) gets the same values there, so that both agree as PDF/A requires.
struct TPdfMetadata {
    std::optional<std::string> Title;
    std::optional<std::string> Author;
    std::optional<std::string> Subject;
    std::optional<std::string> Keywords;
    std::optional<std::string> Creator;  // the program that made the original document
    std::optional<std::string> Producer;
    // ISO 8601, "2026-01-31T09:30:00+01:00" (a date alone, or without a zone, too): written as
    // a PDF date in the document information and as given in the XMP.
    std::optional<std::string> CreationDate;
    std::optional<std::string> ModDate;
    std::optional<std::string> Trapped;  // True, False or Unknown
    // Entries of the document information that no standard key names, in their order.
    std::vector<std::pair<std::string, std::string>> Custom;

    bool Empty() const {
        return !Title && !Author && !Subject && !Keywords && !Creator && !Producer && !CreationDate && !ModDate &&
               !Trapped && Custom.empty();
    }
};

// The document information that a PDF carries: its Info dictionary's entries, and the standard
// keys that only its XMP gives. Dates as ISO 8601 where they can be read so; other values of the
// dictionary as PDF writes them. Raises EKestrovane for a PDF that cannot be read.
KESTROVANE_API TPdfMetadata ReadPdfMetadata(std::string_view pdf);

// Raises EKestrovane for a date that CreationDate and ModDate cannot take.
KESTROVANE_API void CheckPdfMetadataDate(const std::string& date);

// A file carried inside the PDF, which readers list as an attachment.
struct TPdfAttachment {
    std::string Name;
    std::string Data;
    // Empty: none. The media type of its stream (/Subtype), and how it relates to the document
    // (/AFRelationship: Source, Data, Alternative, Supplement, Unspecified), which makes it one
    // of the document's associated files, as PDF/A-3 and e-invoices ask.
    std::string MimeType = {};
    std::string Relationship = {};
};

enum class TPdfEncryption {
    Aes256,  // what current readers expect
    Rc4,     // 128-bit RC4, for old readers only: weak
};

// What a reader without the permission password may do.
struct TPdfPermissions {
    bool Print = true;
    bool Copy = false;
    bool Modify = false;
    bool Annotate = false;
    bool FillForms = false;
    bool Assemble = false;  // insert, rotate and delete pages
    bool Accessibility = true;  // screen readers may take the text
};

struct TPdfProtection {
    std::string OpenPassword;        // empty: the PDF opens without one
    std::string PermissionPassword;  // empty: the open password, so the permissions hold for nobody else
    TPdfEncryption Encryption = TPdfEncryption::Aes256;
    TPdfPermissions Allow;
};

// Pages turned clockwise by Angle (90, 180 or 270) on top of the turn they have. Pages are
// ranges such as "1-3,5,8-" as SplitSpans reads them; empty: every page.
struct TPdfRotation {
    int Angle = 90;
    std::string Pages;
};

// A line of text drawn across the middle of pages, in one of the standard fonts that every
// reader has (Helvetica, Times-Roman, Courier and their bold and italic faces), so nothing is
// embedded. The text is UTF-8 of the Latin-1 characters, which those fonts' encoding covers.
struct TPdfTextMark {
    std::string Text;
    std::string Pages;  // as TPdfRotation's
    bool Behind = false;  // under the page's content (a watermark), else over it (a stamp)
    std::string Font = "Helvetica";
    double Points = 48;
    double Rotation = 45;  // degrees, anticlockwise
    double Opacity = 0.5;  // 0 transparent to 1 opaque
    double Red = 0.5, Green = 0.5, Blue = 0.5;  // 0 to 1 each
};

// An entry of the outline that readers show beside the pages; Page counts from 1.
struct TPdfBookmark {
    std::string Title;
    int Page = 1;
    std::vector<TPdfBookmark> Children;
};

struct TPdfFinish {
    TPdfMetadata Metadata;
    std::optional<TPdfRotation> Rotation;
    std::optional<TPdfTextMark> Mark;
    std::optional<std::vector<TPdfBookmark>> Outline;  // replaces the PDF's outline
    // Images stored without loss (8 bits, RGB or grey, no transparency) re-encoded as JPEG of
    // this quality (1-100), each only when that makes it smaller.
    std::optional<int> ImageQuality;
    std::optional<TPdfProtection> Protection;
    bool Linearize = false;  // "fast web view": the first page shows before the rest arrives
    // The conformance level that the XMP's PDF/A identification names, such as 'B'; none: as
    // the office wrote it. The office writes its PDF/A-1 as level A (tagged), which meets level
    // B too: what an archive that asks for PDF/A-1b looks for.
    std::optional<char> PdfAConformance;
    // Form fields and annotations drawn into the pages' content, no longer to be edited.
    bool Flatten = false;
    std::vector<TPdfAttachment> Attachments;

    bool Empty() const {
        return Metadata.Empty() && !Rotation && !Mark && !Outline && !ImageQuality && !Protection && !Linearize && !PdfAConformance && !Flatten && Attachments.empty();
    }
};

// One document of a merge and the title of its outline entry.
struct TPdfPart {
    std::string Title;
    std::string Pdf;
};

// Pages first to last, counted from 1, both included.
struct TPageSpan {
    int First = 1;
    int Last = 1;
    bool operator==(const TPageSpan&) const = default;
};

KESTROVANE_API int PdfPageCount(std::string_view pdf);

// The PDF's outline; an entry whose target is no page of the PDF gets Page 0.
KESTROVANE_API std::vector<TPdfBookmark> ReadPdfBookmarks(std::string_view pdf);

// Raises EKestrovane for a mark that cannot be drawn: a font that is not a standard one, a
// character outside Latin-1, a size, opacity or colour out of range.
KESTROVANE_API void CheckPdfTextMark(const TPdfTextMark& mark);

KESTROVANE_API std::string FinishPdf(std::string_view pdf, const TPdfFinish& finish);

// The parts' pages in their order, with one top-level outline entry per part that leads to its
// first page and holds the part's own outline.
KESTROVANE_API std::string MergePdfs(const std::vector<TPdfPart>& parts, const TPdfFinish& finish = {});

// A PDF/A source gives the merged PDF or the parts its PDF/A identification, output intent
// and document information (those of the first PDF/A of a merge), naming level B: the
// structure of a tagged source does not follow its pages.

// One PDF per span, each finished alike. The parts keep no outline.
KESTROVANE_API std::vector<std::string> SplitPdf(std::string_view pdf, const std::vector<TPageSpan>& spans,
                                                 const TPdfFinish& finish = {});

// How to split a PDF of this many pages: "pages" (one part per page), a number N (parts of N
// pages, the last one shorter) or ranges "1-3,4,7-" (a part each). Raises EKestrovane for a
// text of another form or a range outside the pages.
KESTROVANE_API std::vector<TPageSpan> SplitSpans(const std::string& how, int pages);

}  // namespace kestrovane
