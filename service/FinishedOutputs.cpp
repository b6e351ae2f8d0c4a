#include "FinishedOutputs.h"

#include "HttpError.h"
#include "Usage.h"

#include <kestrovane/Errors.h>

#include <fstream>
#include <iterator>

namespace kestrovane::service {

namespace {

std::string ReadOutput(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) throw EKestrovane("Cannot read file \"" + path + "\"");
    return bytes;
}

void WriteOutput(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) throw EKestrovane("Cannot write file \"" + path + "\"");
}

}  // namespace

std::vector<TOutput> FinishedOutputs(const TConversionPlan& plan, std::vector<TOutput> converted,
                                     const TUploadFolder& folder) {
    if (!plan.Reworked()) return converted;
    try {
        if (plan.Merge) {
            std::vector<TPdfPart> documents;
            for (const TOutput& output : converted) documents.push_back({Stem(output.Name), ReadOutput(output.Path)});
            const TOutput merged{"merged.pdf", folder.File("merged.pdf")};
            WriteOutput(merged.Path, request::MergeDocuments(std::move(documents), plan));
            converted = {merged};
            if (!plan.Split) return converted;
        }
        std::vector<TOutput> finished;
        for (const TOutput& output : converted) {
            const std::vector<std::string> parts = request::FinishDocument(ReadOutput(output.Path), plan);
            if (!plan.Split) {
                WriteOutput(output.Path, parts.front());
                finished.push_back(output);
                continue;
            }
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const std::string suffix = "-" + std::to_string(i + 1) + ".pdf";
                TOutput part{Stem(output.Name) + suffix, Stem(output.Path) + suffix};
                WriteOutput(part.Path, parts[i]);
                finished.push_back(std::move(part));
            }
        }
        return finished;
    } catch (const request::EPageMismatch& e) {
        throw EHttpError(400, e.what());
    }
}

}  // namespace kestrovane::service
