#include "PdfTasks.h"

#include "Usage.h"

#include <nlohmann/json.hpp>

namespace kestrovane::request {

namespace {

nlohmann::json BookmarksJson(const std::vector<TPdfBookmark>& bookmarks) {
    nlohmann::json list = nlohmann::json::array();
    for (const TPdfBookmark& bookmark : bookmarks)
        list.push_back({{"title", bookmark.Title}, {"page", bookmark.Page}, {"children", BookmarksJson(bookmark.Children)}});
    return list;
}

std::string Stem(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

void CheckPdfHeader(const std::string& name, std::string_view start) {
    // A PDF may have bytes before its header.
    if (start.substr(0, KPdfHeaderWindow).find("%PDF-") == std::string_view::npos) throw EUsage(name + ": not a PDF");
}

void CheckPdfInputs(const std::vector<TNamedPdf>& inputs) {
    for (const TNamedPdf& input : inputs) {
        CheckPdfHeader(input.Name, input.Pdf);
        try {
            PdfPageCount(input.Pdf);
        } catch (const EKestrovane& e) {
            const std::string reason = e.what();
            if (reason.find("encrypted") != std::string::npos || reason.find("password") != std::string::npos)
                throw EUsage(input.Name + ": the PDF is protected by a password; give it unprotected");
            throw EUsage(input.Name + ": " + reason);
        }
    }
}

std::vector<TNamedPdf> FinishPdfs(std::vector<TNamedPdf> inputs, const TConversionPlan& plan) {
    if (plan.Merge) {
        std::vector<TPdfPart> documents;
        for (TNamedPdf& input : inputs) documents.push_back({Stem(input.Name), std::move(input.Pdf)});
        inputs = {{"merged.pdf", MergeDocuments(std::move(documents), plan)}};
        if (!plan.Split) return inputs;
    }
    std::vector<TNamedPdf> outputs;
    for (const TNamedPdf& input : inputs) {
        std::vector<std::string> parts = FinishDocument(input.Pdf, plan);
        if (!plan.Split) {
            outputs.push_back({input.Name, std::move(parts.front())});
            continue;
        }
        for (std::size_t i = 0; i < parts.size(); ++i)
            outputs.push_back({Stem(input.Name) + "-" + std::to_string(i + 1) + ".pdf", std::move(parts[i])});
    }
    return outputs;
}

nlohmann::json PdfMetadataJson(const std::string& pdf) {
    const TPdfMetadata metadata = ReadPdfMetadata(pdf);
    nlohmann::json object = nlohmann::json::object();
    const std::pair<const char*, const std::optional<std::string>&> standard[] = {
        {"Title", metadata.Title},       {"Author", metadata.Author},   {"Subject", metadata.Subject},
        {"Keywords", metadata.Keywords}, {"Creator", metadata.Creator}, {"Producer", metadata.Producer},
        {"CreationDate", metadata.CreationDate}, {"ModDate", metadata.ModDate}, {"Trapped", metadata.Trapped}};
    for (const auto& [key, value] : standard)
        if (value) object[key] = *value;
    for (const auto& [key, value] : metadata.Custom) object[key] = value;
    return object;
}

nlohmann::json PdfBookmarksJson(const std::string& pdf) { return BookmarksJson(ReadPdfBookmarks(pdf)); }

void RefusePdfAConversion() {
    throw EUsage(
        "a PDF that exists is not converted to PDF/A or PDF/UA: that needs its fonts embedded, its colours "
        "described and, for PDF/UA, its structure tagged, which only a new export from the source document "
        "gives; convert the source document with pdfa or pdfua (--pdfa, --pdfua) instead");
}

}  // namespace kestrovane::request
