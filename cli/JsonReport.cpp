#include "JsonReport.h"

#include "ErrorCode.h"

#include <nlohmann/json.hpp>

namespace kestrovane::cli {

namespace {

using nlohmann::json;

json Optional(const auto& value) { return value ? json(*value) : json(nullptr); }

json Fonts(const std::vector<TFontSubstitution>& fonts) {
    json list = json::array();
    for (const TFontSubstitution& font : fonts) list.push_back({{"font", font.Font}, {"substitutes", font.UsedInstead}});
    return list;
}

// "unknown" when the office cannot tell, which is not the same as none missing.
json Fonts(const std::optional<TFontReport>& report) {
    if (!report) return nullptr;
    if (!report->Known) return "unknown";
    return {{"missing", Fonts(report->Missing())}, {"substituted", Fonts(report->Substituted())}};
}

json Document(const TDocumentReport& report, const char* status) {
    json seconds = json::object();
    if (report.Steps)
        for (const TStepTime& step : report.Steps->Steps()) seconds[step.Key] = step.Seconds;
    seconds["total"] = report.Took.count();
    return {{"schema", KJsonSchema},
            {"type", "document"},
            {"input", report.Input},
            {"outputs", report.Outputs},
            {"status", status},
            {"pages", Optional(report.Pages)},
            {"bytes", Optional(report.Bytes)},
            {"fonts", Fonts(report.Fonts)},
            {"seconds", seconds},
            {"server", report.Server},
            {"attempts", report.Attempts},
            {"error", nullptr}};
}

// A line as soon as it is known, for a script that reads as the batch goes. A file name need
// not be UTF-8: what is not becomes U+FFFD rather than failing the report.
void Write(std::ostream& out, const json& object) {
    out << object.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

}  // namespace

TJsonReport::TJsonReport(std::ostream& out) : FOut(out) {}

void TJsonReport::Converted(const TDocumentReport& report) {
    ++FConverted;
    Write(FOut, Document(report, "converted"));
}

void TJsonReport::Failed(const TDocumentReport& report, const std::string& message) {
    ++FFailed;
    json document = Document(report, "failed");
    document["error"] = {{"code", request::ErrorCode(report.Failure)}, {"message", message}};
    Write(FOut, document);
}

void TJsonReport::Skipped(const std::string& input, const std::string& output) {
    ++FSkipped;
    TDocumentReport report;
    report.Input = input;
    report.Outputs = {output};
    json document = Document(report, "skipped");
    document["server"] = nullptr;
    Write(FOut, document);
}

void TJsonReport::Summary() {
    const json summary = {{"schema", KJsonSchema},
                          {"type", "summary"},
                          {"documents", FConverted + FFailed + FSkipped},
                          {"converted", FConverted},
                          {"failed", FFailed},
                          {"skipped", FSkipped},
                          {"seconds", std::chrono::duration<double>(TClock::now() - FBegin).count()}};
    Write(FOut, summary);
}

}  // namespace kestrovane::cli
