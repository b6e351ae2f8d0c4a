#include "PdfRoutes.h"

#include "HttpError.h"
#include "JsonLog.h"
#include "PdfTaskRunner.h"
#include "PeerRoute.h"
#include "Usage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

namespace kestrovane::service {

namespace {

using TFieldNames = std::set<std::string, std::less<>>;

enum class TTask {
    Merge, Split, Flatten, Encrypt, Embed, MetadataRead, MetadataWrite, Convert,
    Rotate, Watermark, Stamp, BookmarksRead, BookmarksWrite, Optimize
};

// Each task under its route's path below /forms/pdfengines/, which also names it to its process.
const std::vector<std::pair<std::string, TTask>> KTasks = {
    {"merge", TTask::Merge},
    {"split", TTask::Split},
    {"flatten", TTask::Flatten},
    {"encrypt", TTask::Encrypt},
    {"embed", TTask::Embed},
    {"metadata/read", TTask::MetadataRead},
    {"metadata/write", TTask::MetadataWrite},
    {"convert", TTask::Convert},
    {"rotate", TTask::Rotate},
    {"watermark", TTask::Watermark},
    {"stamp", TTask::Stamp},
    {"bookmarks/read", TTask::BookmarksRead},
    {"bookmarks/write", TTask::BookmarksWrite},
    {"optimize", TTask::Optimize},
};

// As the peer's optimize route, when no imageQuality is given.
const std::string KDefaultImageQuality = "80";

bool Reads(TTask task) { return task == TTask::MetadataRead || task == TTask::BookmarksRead; }

const std::string& NameOf(TTask task) {
    return std::find_if(KTasks.begin(), KTasks.end(), [task](const auto& entry) { return entry.second == task; })->first;
}

// The fields that each route takes, as the peer documents them.
const TFieldNames& FieldsOf(TTask task) {
    static const TFieldNames KNone;
    static const TFieldNames KMerge = {"pdfa",         "pdfua",          "metadata",        "flatten",
                                       "userPassword", "ownerPassword",  "allowPrinting",   "allowCopying",
                                       "allowModifying", "allowAnnotating", "allowFillingForms", "allowAssembling"};
    static const TFieldNames KSplit = {"splitMode",      "splitSpan",       "splitUnify",        "pdfa",
                                       "pdfua",          "metadata",        "flatten",           "userPassword",
                                       "ownerPassword",  "allowPrinting",   "allowCopying",      "allowModifying",
                                       "allowAnnotating", "allowFillingForms", "allowAssembling"};
    static const TFieldNames KEncrypt = {"userPassword",   "ownerPassword",   "allowPrinting",     "allowCopying",
                                         "allowModifying", "allowAnnotating", "allowFillingForms", "allowAssembling"};
    static const TFieldNames KMetadata = {"metadata"};
    static const TFieldNames KEmbed = {"embedsMetadata"};
    static const TFieldNames KConvert = {"pdfa", "pdfua"};
    static const TFieldNames KRotate = {"rotateAngle", "rotatePages"};
    static const TFieldNames KWatermark = {"watermarkSource", "watermarkExpression", "watermarkPages", "watermarkOptions"};
    static const TFieldNames KStamp = {"stampSource", "stampExpression", "stampPages", "stampOptions"};
    static const TFieldNames KBookmarks = {"bookmarks"};
    static const TFieldNames KOptimize = {"imageQuality"};
    switch (task) {
        case TTask::Merge: return KMerge;
        case TTask::Split: return KSplit;
        case TTask::Encrypt: return KEncrypt;
        case TTask::MetadataWrite: return KMetadata;
        case TTask::Embed: return KEmbed;
        case TTask::Convert: return KConvert;
        case TTask::Rotate: return KRotate;
        case TTask::Watermark: return KWatermark;
        case TTask::Stamp: return KStamp;
        case TTask::BookmarksWrite: return KBookmarks;
        case TTask::Optimize: return KOptimize;
        default: return KNone;
    }
}

// For the routes' description.
TRouteDoc DocOf(TTask task) {
    TRouteDoc doc;
    std::vector<TFormField> files = {FilesField("files", "the PDFs")};
    switch (task) {
        case TTask::Merge: doc.Summary = "Merges the PDFs into one, in their order"; break;
        case TTask::Split: doc.Summary = "Splits each PDF into parts"; break;
        case TTask::Flatten: doc.Summary = "Draws each PDF's form fields and annotations into its pages"; break;
        case TTask::Encrypt: doc.Summary = "Encrypts each PDF"; break;
        case TTask::Embed:
            doc.Summary = "Attaches files to each PDF";
            files.push_back(FilesField("embeds", "the files to attach"));
            break;
        case TTask::MetadataRead: doc.Summary = "Reads each PDF's metadata, as JSON by file name"; break;
        case TTask::MetadataWrite: doc.Summary = "Writes metadata into each PDF"; break;
        case TTask::Convert: doc.Summary = "Refused: a conversion to PDF/A would change the PDFs"; break;
        case TTask::Rotate: doc.Summary = "Turns the pages of each PDF"; break;
        case TTask::Watermark: doc.Summary = "Draws a text under the pages of each PDF"; break;
        case TTask::Stamp: doc.Summary = "Draws a text over the pages of each PDF"; break;
        case TTask::BookmarksRead: doc.Summary = "Reads each PDF's bookmarks, as JSON by file name"; break;
        case TTask::BookmarksWrite: doc.Summary = "Writes bookmarks into each PDF"; break;
        case TTask::Optimize: doc.Summary = "Re-encodes each PDF's lossless images as JPEG where that is smaller"; break;
    }
    doc.Fields = files;
    for (TFormField& field : PeerRouteFields(&FieldsOf(task))) doc.Fields.push_back(std::move(field));
    doc.Answers = {task == TTask::MetadataRead || task == TTask::BookmarksRead
                       ? TRouteAnswer{200, {"application/json"}, task == TTask::MetadataRead ? "the metadata of each PDF"
                                                                                             : "the bookmarks of each PDF"}
                       : TRouteAnswer{200, {"application/pdf", "application/zip"}, "the PDF, or a ZIP of several"}};
    return doc;
}

bool Given(const TFields& fields, std::string_view name) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
        return field.first == name && !field.second.empty() && (name != "pdfua" || Flag(field.first, field.second));
    });
}

// The plan of the task from the route's fields; raises EHttpError 400 for what it lacks.
TConversionPlan TaskPlan(TTask task, TFields fields, const std::vector<request::TEmbeddedFile>& embeds) {
    const auto given = [&](const char* name) { return Given(fields, name); };
    if (task == TTask::Optimize && !given("imageQuality")) fields.emplace_back("imageQuality", KDefaultImageQuality);
    if (task == TTask::Rotate && !given("rotateAngle")) throw EHttpError(400, "the form field \"rotateAngle\" is required");
    if (task == TTask::Watermark && !given("watermarkSource"))
        throw EHttpError(400, "the form field \"watermarkSource\" is required");
    if (task == TTask::Stamp && !given("stampSource")) throw EHttpError(400, "the form field \"stampSource\" is required");
    if (task == TTask::BookmarksWrite && !given("bookmarks")) throw EHttpError(400, "the form field \"bookmarks\" is required");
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

// The fields for one PDF: bookmarks/write takes one list for every PDF, or an object of lists by
// the PDFs' file names; none for a PDF that the object does not name, which stays as it is.
std::optional<TFields> FieldsFor(TTask task, const TFields& fields, const std::string& name) {
    const auto bookmarks = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "bookmarks"; });
    if (task != TTask::BookmarksWrite || bookmarks == fields.end()) return fields;
    const nlohmann::json given = nlohmann::json::parse(bookmarks->second, nullptr, false);
    if (!given.is_object()) return fields;
    if (!given.contains(name)) return std::nullopt;
    TFields own = fields;
    own[static_cast<std::size_t>(bookmarks - fields.begin())].second = given[name].dump();
    return own;
}

// An object of lists must name the PDFs sent, so that a misspelt name is not a PDF left as it was.
void CheckBookmarkNames(const TFields& fields, const std::vector<TOutput>& documents) {
    for (const auto& [field, value] : fields) {
        if (field != "bookmarks") continue;
        const nlohmann::json given = nlohmann::json::parse(value, nullptr, false);
        if (!given.is_object()) continue;
        for (const auto& [name, list] : given.items())
            if (std::none_of(documents.begin(), documents.end(), [&n = name](const TOutput& d) { return d.Name == n; }))
                throw EHttpError(400, "the form field \"bookmarks\" names \"" + name + "\", which is none of the files sent");
    }
}

// What the task's process gets from the service: the form, checked but for the PDFs themselves.
struct TTaskForm {
    TTask Task = TTask::Merge;
    TFields Fields;
    std::vector<TOutput> Documents;
    std::vector<request::TEmbeddedFile> Embeds;
    std::string OutputName;
};

const std::string KTaskFile = "pdf-task.json";
const std::string KAnswerFile = "pdf-task-answer.json";
// An answer of the task's process is a status, headers and a short text: a long body goes to a file.
constexpr std::size_t KLongestAnswer = 1 << 20;

std::string FirstBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string start(request::KPdfHeaderWindow, '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(file.gcount()));
    return start;
}

// The refusals that need no PDF read, so that they come at once, before the request's turn.
TTaskForm CheckedForm(TTask task, const TForm& form, const std::string& outputName) {
    TTaskForm checked{task, form.Fields(), {}, {}, outputName};
    // As the peer does, a file under any field but "embeds" is a document.
    for (const TUploadedFile& file : form.Files()) {
        if (file.Field != "embeds") checked.Documents.push_back({file.ClientName, file.Path});
        else if (task == TTask::Embed) checked.Embeds.push_back({file.Path, file.ClientName});
        else throw EHttpError(400, "the form field \"embeds\" is not one of this route: it attaches files on /forms/pdfengines/embed");
    }
    if (checked.Documents.empty()) throw EHttpError(400, "no files in the form field \"files\"");
    try {
        for (const TOutput& document : checked.Documents) request::CheckPdfHeader(document.Name, FirstBytes(document.Path));
        // Asked of any route, a conversion would change the PDFs that the client sent.
        if (task == TTask::Convert || Given(form.Fields(), "pdfa") || Given(form.Fields(), "pdfua"))
            request::RefusePdfAConversion();
    } catch (const request::EUsage& e) {
        throw EHttpError(400, e.what());
    }
    if (Reads(task)) {
        if (!form.Fields().empty()) throw EHttpError(400, "unknown form field \"" + form.Fields().front().first + "\"");
    } else {
        CheckBookmarkNames(form.Fields(), checked.Documents);
        for (const TOutput& document : checked.Documents)
            if (const std::optional<TFields> fields = FieldsFor(task, form.Fields(), document.Name))
                TaskPlan(task, *fields, checked.Embeds);
    }
    return checked;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) throw EKestrovane("Cannot write file \"" + path + "\"");
}

std::string ReadFile(const std::string& path, std::size_t longest) {
    std::ifstream file(path, std::ios::binary);
    std::string text(longest + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > longest) throw EKestrovane("the PDF task's answer is longer than " + std::to_string(longest) + " bytes");
    return text;
}

void WriteTaskFile(const TTaskForm& form, const TFolderFiles& folder) {
    nlohmann::json documents = nlohmann::json::array();
    for (const TOutput& document : form.Documents) documents.push_back({{"name", document.Name}, {"path", document.Path}});
    nlohmann::json embeds = nlohmann::json::array();
    for (const request::TEmbeddedFile& embed : form.Embeds) embeds.push_back({{"name", embed.Name}, {"path", embed.Path}});
    WriteFile(folder.File(KTaskFile), nlohmann::json{{"task", NameOf(form.Task)},
                                                     {"fields", form.Fields},
                                                     {"documents", documents},
                                                     {"embeds", embeds},
                                                     {"output", form.OutputName}}
                                          .dump());
}

TTaskForm ReadTaskFile(const TFolderFiles& folder) {
    const nlohmann::json task = nlohmann::json::parse(ReadFile(folder.File(KTaskFile), KLongestAnswer));
    TTaskForm form;
    const std::string name = task.at("task");
    const auto found = std::find_if(KTasks.begin(), KTasks.end(), [&](const auto& entry) { return entry.first == name; });
    if (found == KTasks.end()) throw EKestrovane("no PDF task \"" + name + "\"");
    form.Task = found->second;
    form.Fields = task.at("fields").get<TFields>();
    for (const nlohmann::json& document : task.at("documents")) form.Documents.push_back({document.at("name"), document.at("path")});
    for (const nlohmann::json& embed : task.at("embeds")) form.Embeds.push_back({embed.at("path"), embed.at("name")});
    form.OutputName = task.at("output");
    return form;
}

nlohmann::json AnswerJson(const TAnswer& answer) {
    return {{"status", answer.Status},     {"type", answer.ContentType}, {"headers", answer.Headers},
            {"body", answer.Body},         {"file", answer.FilePath},
            {"error", {{"code", answer.Error.Code}, {"message", answer.Error.Message}}}};
}

// What the task's process answered; a file of the answer must be one of the request's folder.
TAnswer AnswerFrom(const nlohmann::json& json, const TFolderFiles& folder) {
    TAnswer answer{json.at("status"), json.at("type"), json.at("headers"), json.at("body"), json.at("file"),
                   {json.at("error").at("code"), json.at("error").at("message")}};
    const std::string& file = answer.FilePath;
    if (!file.empty() && (file.rfind(folder.Path() + "/", 0) != 0 || file.find("/..") != std::string::npos))
        throw EKestrovane("the PDF task answered with a file outside the request's folder");
    return answer;
}

// The work of the task's process, on the PDFs themselves.
TAnswer PerformedTask(const TTaskForm& form, const TFolderFiles& folder) {
    std::vector<request::TNamedPdf> pdfs = ReadOutputs(form.Documents);
    try {
        request::CheckPdfInputs(pdfs);
    } catch (const request::EUsage& e) {
        throw EHttpError(400, e.what());
    }
    if (Reads(form.Task)) {
        nlohmann::json read = nlohmann::json::object();
        for (const request::TNamedPdf& pdf : pdfs)
            read[pdf.Name] = form.Task == TTask::MetadataRead ? request::PdfMetadataJson(pdf.Pdf)
                                                              : request::PdfBookmarksJson(pdf.Pdf);
        const std::string path = folder.File(form.Task == TTask::MetadataRead ? "metadata.json" : "bookmarks.json");
        WriteFile(path, read.dump() + "\n");
        return {200, "application/json", {}, {}, path, {}};
    }
    std::vector<request::TNamedPdf> outputs;
    try {
        if (form.Task != TTask::BookmarksWrite) {
            outputs = request::FinishPdfs(std::move(pdfs), TaskPlan(form.Task, form.Fields, form.Embeds));
        } else {
            for (request::TNamedPdf& pdf : pdfs) {
                const std::optional<TFields> fields = FieldsFor(form.Task, form.Fields, pdf.Name);
                if (!fields) outputs.push_back(std::move(pdf));
                else outputs.push_back(request::FinishPdfs({std::move(pdf)}, TaskPlan(form.Task, *fields, form.Embeds)).front());
            }
        }
    } catch (const request::EPageMismatch& e) {
        throw EHttpError(400, e.what());
    }
    return OutputsAnswer(WriteOutputs(outputs, folder), folder, form.OutputName);
}

// In the task's process: the task of the folder's task file, its answer to the answer file.
void PerformTask(const std::string& path) {
    const TFolderFiles folder(path);
    TAnswer answer;
    try {
        answer = PerformedTask(ReadTaskFile(folder), folder);
    } catch (const EHttpError& e) {
        answer = ErrorAnswer(TConvertRoute::Peer, e.Status, "bad-request", e.what());
    } catch (const std::exception& e) {
        answer = ErrorAnswer(TConvertRoute::Peer, 500, "error", e.what());
    }
    WriteFile(folder.File(KAnswerFile), AnswerJson(answer).dump());
}

void LogAbandoned(TTask task, const TPdfTaskOutcome& outcome, bool draining) {
    WriteLogLine({{"event", "pdf-task"},
                  {"task", NameOf(task)},
                  {"ended", draining ? "the service is stopping" : "the client left"},
                  {"message", outcome.Started ? "its process was killed" : "it was taken out of the line before it began"}});
}

TAnswer TaskAnswer(TTask task, const TForm& form, const std::shared_ptr<const TUploadFolder>& folder,
                   const std::string& outputName, TConversions& conversions, const std::function<bool()>& keepWaiting,
                   TConversionRecord& record, const std::atomic<bool>& draining) {
    const TTaskForm checked = CheckedForm(task, form, outputName);
    record.Files = checked.Documents.size();
    WriteTaskFile(checked, *folder);
    TPdfTaskRunner& runner = conversions.PdfTasks();
    const TPdfTaskLimits& limits = runner.Limits();
    const TPdfTaskOutcome outcome = runner.Run(folder->Path(), keepWaiting);
    switch (outcome.End) {
        case TPdfTaskEnd::Done:
            return AnswerFrom(nlohmann::json::parse(ReadFile(folder->File(KAnswerFile), KLongestAnswer)), *folder);
        case TPdfTaskEnd::QueueFull:
            return QueueFullAnswer(TConvertRoute::Peer, "the PDF tasks' queue is full; try again later");
        case TPdfTaskEnd::Memory:
            return ErrorAnswer(TConvertRoute::Peer, 422, "memory-limit",
                               "the PDF task needs more than its memory limit of " + std::to_string(limits.MemoryMiB) +
                                   " MiB (--max-pdf-memory)");
        case TPdfTaskEnd::Time:
            return ErrorAnswer(TConvertRoute::Peer, 422, "timeout",
                               "the PDF task ran out of its time limit of " + std::to_string(limits.Time.count()) +
                                   " s (--pdf-timeout)");
        case TPdfTaskEnd::Abandoned:
            LogAbandoned(task, outcome, draining);
            return ErrorAnswer(TConvertRoute::Peer, 503, draining ? "stopping" : "client-gone",
                               draining ? "the service stopped before the PDF task ended" : "the client left");
        case TPdfTaskEnd::Failed: break;
    }
    return ErrorAnswer(TConvertRoute::Peer, 500, "error", "the PDF task's process ended with " + outcome.Detail);
}

}  // namespace

std::vector<TPdfRoute> PdfRoutes(const std::atomic<bool>& draining) {
    std::vector<TPdfRoute> routes;
    for (const auto& [name, task] : KTasks)
        routes.push_back({"/forms/pdfengines/" + name,
                          [task, &draining](const TForm& form, const std::shared_ptr<const TUploadFolder>& folder,
                                            const std::string& outputName, TConversions& conversions,
                                            const std::function<bool()>& keepWaiting, TConversionRecord& record) {
                              return TaskAnswer(task, form, folder, outputName, conversions, keepWaiting, record, draining);
                          },
                          DocOf(task)});
    return routes;
}

int RunPdfTask(const std::vector<std::string>& arguments) { return RunPdfTaskProcess(arguments, PerformTask); }

}  // namespace kestrovane::service
