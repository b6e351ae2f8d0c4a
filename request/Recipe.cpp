#include "Recipe.h"

#include "FontNotes.h"
#include "platform/PageRange.h"
#include "Usage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrovane::request {

namespace {

// Without --allow, the office's own permission options say it, as when the office encrypted:
// printing allowed unless Printing=0, changes and copying forbidden unless they are allowed.
TPdfPermissions PermissionsFromFilterData(const TPropertyValues& data) {
    const auto value = [&](const char* name) -> const TPropertyValue::TValue* {
        const auto found = std::find_if(data.begin(), data.end(), [&](const TPropertyValue& p) { return p.Name == name; });
        return found == data.end() ? nullptr : &found->Value;
    };
    const auto number = [&](const char* name, std::int32_t otherwise) {
        const TPropertyValue::TValue* given = value(name);
        const std::int32_t* whole = given ? std::get_if<std::int32_t>(given) : nullptr;
        return whole ? *whole : otherwise;
    };
    const auto flag = [&](const char* name, bool otherwise) {
        const TPropertyValue::TValue* given = value(name);
        const bool* boolean = given ? std::get_if<bool>(given) : nullptr;
        return boolean ? *boolean : otherwise;
    };
    const std::int32_t changes = number("Changes", 0);
    return {.Print = number("Printing", 2) != 0,
            .Copy = flag("EnableCopyingOfContent", false),
            .Modify = changes == 4,
            .Annotate = changes >= 3,
            .FillForms = changes >= 2,
            .Assemble = changes == 1 || changes == 4,
            .Accessibility = flag("EnableTextAccessForAccessibilityTools", true)};
}

std::string ReadSecret(const TSecretSource& source) {
    if (source.Value) return *source.Value;
    if (source.File) return ReadSecretFile(*source.File);
    const char* value = std::getenv(source.Variable->c_str());
    if (!value || !*value) throw EKestrovane("The environment variable " + *source.Variable + " holds no password");
    return value;
}

std::string ReadEmbeddedFile(const std::string& path) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof())
        throw EKestrovane("Cannot read the file to embed \"" + path + "\": " + std::strerror(errno != 0 ? errno : EIO));
    return bytes;
}

std::optional<TExportOptions> ResolveExport(const TConversionRequest& settings) {
    TExportOptions options = settings.Export;
    // Page images are drawn from the PDF.
    if (PageImageFormat(settings.Export)) options.Format = "pdf";
    if (options.Format == "pdf" && options.FilterName.empty() && options.FilterData.empty()) return std::nullopt;
    return options;
}

// The PDF is encrypted here rather than by the office, whose encryption is RC4 only.
TPdfFinish ResolveFinish(const TConversionRequest& settings) {
    TPdfFinish finish{.Metadata = settings.Metadata, .Rotation = settings.Rotation, .Mark = settings.Stamp,
                      .Outline = settings.Outline, .ImageQuality = settings.RecompressImages, .Protection = std::nullopt, .Linearize = settings.Linearize,
                      .PdfAConformance = settings.PdfAConformance, .Flatten = settings.Flatten,
                      .Attachments = {}};
    for (const TEmbeddedFile& embed : settings.Embeds) {
        const auto described = settings.EmbedDescriptions.find(embed.Name);
        const TEmbedDescription description =
            described == settings.EmbedDescriptions.end() ? TEmbedDescription{} : described->second;
        finish.Attachments.push_back({embed.Name, ReadEmbeddedFile(embed.Path), description.MimeType, description.Relationship});
    }
    const bool open = settings.OpenPassword.Given();
    const bool permission = settings.PermissionPassword.Given();
    if (!open && !permission) return finish;
    TPdfProtection protection;
    if (open) protection.OpenPassword = ReadSecret(settings.OpenPassword);
    if (permission) protection.PermissionPassword = ReadSecret(settings.PermissionPassword);
    protection.Encryption = settings.Encryption.value_or(TPdfEncryption::Aes256);
    // An open password alone restricts nothing: whoever opens the PDF holds the owner's password too.
    if (settings.Allow) protection.Allow = *settings.Allow;
    else if (permission) protection.Allow = PermissionsFromFilterData(settings.Export.FilterData);
    else protection.Allow = {.Print = true, .Copy = true, .Modify = true, .Annotate = true, .FillForms = true,
                             .Assemble = true, .Accessibility = true};
    finish.Protection = protection;
    return finish;
}

// The bridge's page-range failure, with the document's pages, which a whole export counts.
std::string WithPageCount(TKestrovane& bridge, const TExportOptions& options, const std::string& failure) {
    const std::string* range = nullptr;
    for (const TPropertyValue& property : options.FilterData)
        if (property.Name == "PageRange") range = std::get_if<std::string>(&property.Value);
    if (!range) return failure;
    try {
        TMemoryStream whole;
        bridge.ExportPDF(whole);
        const std::vector<std::uint8_t>& bytes = whole.Bytes();
        const int pages = PdfPageCount(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return NoPageSelected(*range, pages).value_or(failure);
    } catch (const EKestrovane&) {
        return failure;  // the range's failure stands without its count
    }
}

}  // namespace

TConversionPlan PlanConversion(const TConversionRequest& request) {
    return {.Load = request.Load,
            .Export = ResolveExport(request),
            .Layout = request.Layout,
            .UpdateIndexes = request.UpdateIndexes,
            .FailOnMissingFonts = request.FailOnMissingFonts,
            .Format = request.Export.Format,
            .Images = PageImageFormat(request.Export),
            .Dpi = request.Dpi,
            .Merge = request.Merge.has_value(),
            .Split = request.Split,
            .SplitEachPage = request.SplitEachPage,
            .Finish = ResolveFinish(request)};
}

TFontReport ConvertDocument(TKestrovane& bridge, TStream& source, const std::string& name, const TConversionPlan& plan,
                            TStream& output, bool streamFromClient, const TStepDone& stepDone) {
    TLoadOptions load = plan.Load;
    load.StreamFromClient = streamFromClient || source.GetSize() > KUploadLimit;
    bridge.LoadAsFile(source, name, load);
    if (stepDone) stepDone("load");
    if (plan.UpdateIndexes) bridge.UpdateIndexes();
    bridge.SetPageLayout(plan.Layout);
    // The export draws every font the output shows; the load also draws the office's own.
    bridge.StartFontReport();
    try {
        if (plan.Export)
            bridge.Export(output, *plan.Export);
        else
            bridge.ExportPDF(output);
    } catch (const EKestrovane& e) {
        if (e.Code() != TErrorCode::PageRange || !plan.Export) throw;
        throw EPageMismatch(WithPageCount(bridge, *plan.Export, e.what()));
    }
    TFontReport fonts = bridge.FontReport();
    if (stepDone) stepDone("export");
    if (plan.FailOnMissingFonts) RefuseMissingFonts(fonts);
    return fonts;
}

std::vector<TPageSpan> SplitParts(const TConversionPlan& plan, int pages) {
    std::vector<TPageSpan> spans;
    try {
        spans = SplitSpans(*plan.Split, pages);
    } catch (const EKestrovane& e) {
        throw EPageMismatch(e.what());
    }
    if (!plan.SplitEachPage) return spans;
    std::vector<TPageSpan> each;
    for (const TPageSpan& span : spans)
        for (int page = span.First; page <= span.Last; ++page) each.push_back({page, page});
    return each;
}

int LastOutlinePage(const std::vector<TPdfBookmark>& bookmarks) {
    int last = 0;
    for (const TPdfBookmark& bookmark : bookmarks) last = std::max({last, bookmark.Page, LastOutlinePage(bookmark.Children)});
    return last;
}

bool NamesPages(const TPdfFinish& finish) {
    return (finish.Rotation && !finish.Rotation->Pages.empty()) || (finish.Mark && !finish.Mark->Pages.empty()) ||
           finish.Outline;
}

// Pages that the finishing names beyond the PDF's are the request's fault, not the PDF's.
void CheckFinishPages(const TPdfFinish& finish, const std::string& pdf) {
    if (!NamesPages(finish)) return;
    const int pages = PdfPageCount(pdf);
    const auto check = [pages](const std::string& what, const std::string& list) {
        if (list.empty()) return;
        const bool lone = list.find_first_not_of("0123456789") == std::string::npos;
        try {
            SplitSpans(lone ? list + "-" + list : list, pages);
        } catch (const EKestrovane&) {
            // The ranges were read at the request: only their end can be wrong here.
            throw EPageMismatch(what + " '" + list + "' go beyond the last page; the PDF has " + std::to_string(pages) +
                                (pages == 1 ? " page" : " pages"));
        }
    };
    if (finish.Rotation) check("the pages to rotate", finish.Rotation->Pages);
    if (finish.Mark) check("the pages to stamp", finish.Mark->Pages);
    if (finish.Outline && LastOutlinePage(*finish.Outline) > pages)
        throw EPageMismatch("a bookmark leads to page " + std::to_string(LastOutlinePage(*finish.Outline)) +
                            "; the PDF has " + std::to_string(pages) + (pages == 1 ? " page" : " pages"));
}

std::vector<std::string> FinishDocument(const std::string& pdf, const TConversionPlan& plan) {
    if (plan.Images) return RenderPdfPages(pdf, *plan.Images, plan.Dpi);
    // A merged PDF is finished already, unless a split follows.
    if (plan.Merge && !plan.Split) return {pdf};
    CheckFinishPages(plan.Finish, pdf);
    if (plan.Split) {
        // Rotation and a mark name the document's pages, not a part's: done before the split.
        TPdfFinish pages;
        pages.Rotation = plan.Finish.Rotation;
        pages.Mark = plan.Finish.Mark;
        TPdfFinish parts = plan.Finish;
        parts.Rotation.reset();
        parts.Mark.reset();
        const std::string whole = pages.Empty() ? pdf : FinishPdf(pdf, pages);
        return SplitPdf(whole, SplitParts(plan, PdfPageCount(whole)), parts);
    }
    if (plan.Finish.Empty()) return {pdf};
    return {FinishPdf(pdf, plan.Finish)};
}

std::string MergeDocuments(std::vector<TPdfPart> documents, const TConversionPlan& plan) {
    if (plan.Split) return MergePdfs(documents);
    if (!NamesPages(plan.Finish)) return MergePdfs(documents, plan.Finish);
    // The pages named are the merged PDF's: checked against it before it is finished.
    const std::string merged = MergePdfs(documents);
    CheckFinishPages(plan.Finish, merged);
    return FinishPdf(merged, plan.Finish);
}

}  // namespace kestrovane::request
