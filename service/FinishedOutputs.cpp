#include "FinishedOutputs.h"

#include "HttpError.h"
#include "Usage.h"

#include <kestrovane/Errors.h>

#include <fstream>
#include <iterator>

namespace kestrovane::service {

std::vector<request::TNamedPdf> ReadOutputs(const std::vector<TOutput>& files) {
    std::vector<request::TNamedPdf> pdfs;
    for (const TOutput& file : files) {
        std::ifstream stream(file.Path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        if (!stream && !stream.eof()) throw EKestrovane("Cannot read file \"" + file.Path + "\"");
        pdfs.push_back({file.Name, std::move(bytes)});
    }
    return pdfs;
}

std::vector<TOutput> WriteOutputs(const std::vector<request::TNamedPdf>& pdfs, const TFolderFiles& folder) {
    std::vector<TOutput> outputs;
    for (const request::TNamedPdf& pdf : pdfs) {
        // A name of the folder's own, which no upload or office output has.
        TOutput output{pdf.Name, folder.File("finished-" + std::to_string(outputs.size()) + ".pdf")};
        std::ofstream file(output.Path, std::ios::binary | std::ios::trunc);
        file.write(pdf.Pdf.data(), static_cast<std::streamsize>(pdf.Pdf.size()));
        if (!file.flush()) throw EKestrovane("Cannot write file \"" + output.Path + "\"");
        outputs.push_back(std::move(output));
    }
    return outputs;
}

std::vector<TOutput> FinishedOutputs(const TConversionPlan& plan, std::vector<TOutput> converted,
                                     const TUploadFolder& folder) {
    if (!plan.Reworked()) return converted;
    try {
        return WriteOutputs(request::FinishPdfs(ReadOutputs(converted), plan), folder);
    } catch (const request::EPageMismatch& e) {
        throw EHttpError(400, e.what());
    }
}

}  // namespace kestrovane::service
