#include "PdfRoutes.h"

#include "HttpError.h"
#include "PeerRoute.h"
#include "Usage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace kestrovane::service {

namespace {

using TFieldNames = std::set<std::string, std::less<>>;

enum class TTask { Merge, Split, Flatten, Encrypt, Embed, MetadataRead, MetadataWrite, Convert };

// The fields that each route takes, as the peer documents them.
const TFieldNames& FieldsOf(TTask task) {
    static const TFieldNames KNone;
    static const TFieldNames KMerge = {"pdfa", "pdfua", "metadata", "flatten"};
    static const TFieldNames KSplit = {"splitMode", "splitSpan", "splitUnify", "pdfa", "pdfua", "metadata", "flatten"};
    static const TFieldNames KEncrypt = {"userPassword", "ownerPassword"};
    static const TFieldNames KMetadata = {"metadata"};
    static const TFieldNames KConvert = {"pdfa", "pdfua"};
    switch (task) {
        case TTask::Merge: return KMerge;
        case TTask::Split: return KSplit;
        case TTask::Encrypt: return KEncrypt;
        case TTask::MetadataWrite: return KMetadata;
        case TTask::Convert: return KConvert;
        default: return KNone;
    }
}

bool Given(const TFields& fields, std::string_view name) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
        return field.first == name && !field.second.empty() && (name != "pdfua" || Flag(field.first, field.second));
    });
}

// The plan of the task from the route's fields; raises EHttpError 400 for what it lacks.
TConversionPlan TaskPlan(TTask task, const TFields& fields, const std::vector<request::TEmbeddedFile>& embeds) {
    TConversionPlan plan = PeerRoutePlan(fields, embeds, &FieldsOf(task));
    switch (task) {
        case TTask::Merge: plan.Merge = true; break;
        case TTask::Split:
            if (!plan.Split) throw EHttpError(400, "the form fields \"splitMode\" and \"splitSpan\" are required");
            break;
        case TTask::Flatten: plan.Finish.Flatten = true; break;
        case TTask::Encrypt:
            if (!plan.Finish.Protection)
                throw EHttpError(400, "the form field \"userPassword\" or \"ownerPassword\" is required");
            break;
        case TTask::Embed:
            if (embeds.empty()) throw EHttpError(400, "no files to attach in the form field \"embeds\"");
            break;
        case TTask::MetadataWrite:
            if (plan.Finish.Metadata.Empty()) throw EHttpError(400, "the form field \"metadata\" is required");
            break;
        default: break;
    }
    return plan;
}

TAnswer TaskAnswer(TTask task, const TForm& form, const std::shared_ptr<const TUploadFolder>& folder,
                   const std::string& outputName, const std::function<bool()>& keepWaiting, TConversionRecord& record) {
    std::vector<TOutput> documents;
    std::vector<request::TEmbeddedFile> embeds;
    for (const TUploadedFile& file : form.Files()) {
        if (file.Field == "files") documents.push_back({file.ClientName, file.Path});
        else if (file.Field == "embeds" && task == TTask::Embed) embeds.push_back({file.Path, file.ClientName});
        else throw EHttpError(400, "unknown form field \"" + file.Field + "\" (files go in \"files\")");
    }
    if (documents.empty()) throw EHttpError(400, "no files in the form field \"files\"");
    std::vector<request::TNamedPdf> pdfs = ReadOutputs(documents);
    try {
        request::CheckPdfInputs(pdfs);
        // Asked of any route, a conversion would change the PDFs that the client sent.
        if (task == TTask::Convert || Given(form.Fields(), "pdfa") || Given(form.Fields(), "pdfua"))
            request::RefusePdfAConversion();
    } catch (const request::EUsage& e) {
        throw EHttpError(400, e.what());
    }
    if (task == TTask::MetadataRead) {
        if (!form.Fields().empty()) throw EHttpError(400, "unknown form field \"" + form.Fields().front().first + "\"");
        nlohmann::json metadata = nlohmann::json::object();
        for (const request::TNamedPdf& pdf : pdfs) metadata[pdf.Name] = request::PdfMetadataJson(pdf.Pdf);
        record.Files = pdfs.size();
        return {200, "application/json", {}, metadata.dump() + "\n", {}, {}};
    }
    const TConversionPlan plan = TaskPlan(task, form.Fields(), embeds);
    record.Files = pdfs.size();
    // The work begins: a client with a webhook hears now that it was taken.
    if (!keepWaiting()) return ErrorAnswer(TConvertRoute::Peer, 503, "stopping", "the service is stopping");
    std::vector<request::TNamedPdf> outputs;
    try {
        outputs = request::FinishPdfs(std::move(pdfs), plan);
    } catch (const request::EPageMismatch& e) {
        throw EHttpError(400, e.what());
    }
    return OutputsAnswer(WriteOutputs(outputs, *folder), *folder, outputName);
}

TPdfRoute Route(std::string path, TTask task) {
    return {std::move(path), [task](const TForm& form, const std::shared_ptr<const TUploadFolder>& folder,
                                    const std::string& outputName, TConversions&,
                                    const std::function<bool()>& keepWaiting, TConversionRecord& record) {
                return TaskAnswer(task, form, folder, outputName, keepWaiting, record);
            }};
}

}  // namespace

std::span<const TPdfRoute> PdfRoutes() {
    static const std::vector<TPdfRoute> KRoutes = {
        Route("/forms/pdfengines/merge", TTask::Merge),
        Route("/forms/pdfengines/split", TTask::Split),
        Route("/forms/pdfengines/flatten", TTask::Flatten),
        Route("/forms/pdfengines/encrypt", TTask::Encrypt),
        Route("/forms/pdfengines/embed", TTask::Embed),
        Route("/forms/pdfengines/metadata/read", TTask::MetadataRead),
        Route("/forms/pdfengines/metadata/write", TTask::MetadataWrite),
        Route("/forms/pdfengines/convert", TTask::Convert),
    };
    return KRoutes;
}

}  // namespace kestrovane::service
