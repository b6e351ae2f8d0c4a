#include "PdfCommand.h"

#include "Arguments.h"
#include "ConversionOptions.h"
#include "PdfTasks.h"
#include "Usage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <unistd.h>

namespace kestrovane::cli {

namespace {

using request::EUsage;

struct TTask {
    std::vector<std::string_view> Options;  // of the conversion options' table
    bool ManyInputs = false;
    bool Writes = true;  // a PDF to -o; else JSON on standard output
};

// Each task takes the options of the table that say what it does, and nothing else.
const std::map<std::string, TTask, std::less<>> KTasks = {
    {"merge", {{}, true}},
    {"split", {{"--split"}}},
    {"flatten", {{}}},
    {"encrypt", {{"--open-password-file", "--open-password-env", "--permission-password-file",
                  "--permission-password-env", "--encryption", "--encrypt-aes", "--allow"}}},
    {"embed", {{"--embed", "--embed-mime-type", "--embed-relationship"}}},
    {"metadata read", {{}, true, false}},
    {"metadata write", {{"--title", "--author", "--subject", "--keywords", "--creator", "--metadata"}}},
    {"rotate", {{"--rotate", "--rotate-pages"}}},
    {"stamp", {{"--stamp", "--stamp-pages", "--stamp-style"}}},
    {"watermark", {{"--stamp", "--stamp-pages", "--stamp-style"}}},
    {"bookmarks read", {{}, true, false}},
    {"bookmarks write", {{"--outline"}}},
    {"optimize", {{"--recompress-images"}}},
};

// As the peer's optimize route, when no quality is given.
constexpr int KDefaultImageQuality = 80;


struct TPdfOptions {
    std::string Task;
    std::vector<std::string> Inputs;
    std::optional<std::string> Output;
    bool Force = false;
    bool Help = false;
    request::TConversionRequest Request;
};

TPdfOptions Parse(const std::vector<std::string>& arguments) {
    TPdfOptions options;
    std::size_t i = 0;
    if (i < arguments.size() && (arguments[i] == "-h" || arguments[i] == "--help")) {
        options.Help = true;
        return options;
    }
    if (i == arguments.size()) throw EUsage("missing TASK");
    options.Task = arguments[i++];
    if (options.Task == "metadata" || options.Task == "bookmarks") {
        if (i == arguments.size()) throw EUsage("missing read or write after 'pdf " + options.Task + "'");
        options.Task += " " + arguments[i++];
    }
    if (options.Task == "pdfa" || options.Task == "pdfua") request::RefusePdfAConversion();
    const auto task = KTasks.find(options.Task);
    if (task == KTasks.end()) throw EUsage("unknown pdf task '" + options.Task + "'");
    const auto isOutput = [](const std::string& name) { return name == "-o" || name == "--output"; };
    const auto isForce = [](const std::string& name) { return name == "-f" || name == "--force"; };
    const auto isHelp = [](const std::string& name) { return name == "-h" || name == "--help"; };
    ReadArguments(arguments, i,
                  {.TakesValue =
                       [&](const std::string& name) {
                           if (isOutput(name)) return true;
                           if (isForce(name) || isHelp(name)) return false;
                           const request::TOptionSpec* option = request::FindConversionOption(name);
                           const auto& taken = task->second.Options;
                           if (!option || std::find(taken.begin(), taken.end(), name) == taken.end())
                               throw EUsage((option ? "pdf " + options.Task + " takes no option '" : "unknown option '") +
                                            name + "'");
                           return !option->Value.empty();
                       },
                   .OnOption =
                       [&](const std::string& name, const std::string& value) {
                           if (isHelp(name)) {
                               options.Help = true;
                               return false;
                           }
                           if (isOutput(name)) {
                               if (value.empty()) throw EUsage("empty value for " + name);
                               options.Output = value;
                           } else if (isForce(name)) {
                               options.Force = true;
                           } else {
                               request::ApplyOption(options.Request, name, value);
                           }
                           return true;
                       },
                   .OnOperand = [&](const std::string& input) { options.Inputs.push_back(input); }});
    if (options.Help) return options;
    if (options.Inputs.empty()) throw EUsage("missing INPUT");
    if (!task->second.ManyInputs && options.Inputs.size() > 1) throw EUsage("pdf " + options.Task + " takes one INPUT");
    if (task->second.Writes && !options.Output) throw EUsage("pdf " + options.Task + " needs -o OUTPUT");
    if (!task->second.Writes && options.Output) throw EUsage("pdf " + options.Task + " writes to standard output; no -o");
    const auto missing = [&](bool lacking, const std::string& what) {
        if (lacking) throw EUsage("pdf " + options.Task + " needs " + what);
    };
    const request::TConversionRequest& request = options.Request;
    missing(options.Task == "split" && !request.Split, "--split pages|N|RANGES");
    missing(options.Task == "encrypt" && !request.OpenPassword.Given() && !request.PermissionPassword.Given(),
            "a password: --open-password-file, --open-password-env, --permission-password-file or --permission-password-env");
    missing(options.Task == "embed" && request.Embeds.empty(), "--embed FILE");
    missing(options.Task == "metadata write" && request.Metadata.Empty(),
            "metadata: --title, --author, --subject, --keywords, --creator or --metadata KEY=VALUE");
    missing(options.Task == "rotate" && !request.Given.contains("--rotate"), "--rotate 90|180|270");
    missing((options.Task == "stamp" || options.Task == "watermark") && !request.Given.contains("--stamp"), "--stamp TEXT");
    missing(options.Task == "bookmarks write" && !request.Outline, "--outline JSON");
    if (options.Task == "watermark") options.Request.Stamp->Behind = true;
    if (options.Task == "optimize" && !request.RecompressImages) options.Request.RecompressImages = KDefaultImageQuality;
    request::ValidateRequest(options.Request);
    if (options.Output == "-" && options.Task == "split")
        throw EUsage("pdf split writes a file per part; name them with -o FILE, not standard output");
    if (options.Output == "-" && !options.Force && ::isatty(STDOUT_FILENO))
        throw EUsage("standard output is a terminal; not writing a PDF to it (-f/--force writes it anyway)");
    return options;
}

std::string ReadInput(const std::string& path) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw EKestrovane(path + ": cannot read (" + std::strerror(errno != 0 ? errno : EIO) + ")");
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) throw EKestrovane(path + ": cannot read (" + std::strerror(errno != 0 ? errno : EIO) + ")");
    return bytes;
}

void WriteOutput(const std::string& path, const std::string& pdf) {
    if (path == "-") {
        std::cout.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
        if (!std::cout.flush()) throw EKestrovane("cannot write to standard output");
        return;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    if (!file.flush()) throw EKestrovane(path + ": cannot write (" + std::strerror(errno != 0 ? errno : EIO) + ")");
}

// "report.pdf", 2 → "report-2.pdf", as convert's --split names its parts.
std::string PartName(const std::string& output, std::size_t part) {
    std::filesystem::path name(output);
    const std::string extension = name.extension().string();
    name.replace_extension();
    return name.string() + "-" + std::to_string(part) + extension;
}

int Run(const TPdfOptions& options) {
    std::vector<request::TNamedPdf> inputs;
    for (const std::string& input : options.Inputs) inputs.push_back({input, ReadInput(input)});
    for (const std::string& input : options.Inputs) {
        std::error_code failed;
        if (options.Output && std::filesystem::equivalent(input, *options.Output, failed))
            throw EUsage("the output '" + *options.Output + "' would replace the input '" + input + "'");
    }
    try {
        request::CheckPdfInputs(inputs);
    } catch (const EUsage& e) {
        // The input is at fault, not the command line.
        throw EKestrovane(e.what());
    }
    if (options.Task == "metadata read" || options.Task == "bookmarks read") {
        nlohmann::json read = nlohmann::json::object();
        for (const request::TNamedPdf& input : inputs)
            read[input.Name] = options.Task == "metadata read" ? request::PdfMetadataJson(input.Pdf)
                                                               : request::PdfBookmarksJson(input.Pdf);
        std::cout << read.dump(2) << '\n';
        return 0;
    }
    request::TConversionPlan plan = request::PlanConversion(options.Request);
    plan.Merge = options.Task == "merge";
    plan.Finish.Flatten = plan.Finish.Flatten || options.Task == "flatten";
    const std::vector<request::TNamedPdf> outputs = request::FinishPdfs(std::move(inputs), plan);
    if (!plan.Split) {
        WriteOutput(*options.Output, outputs.front().Pdf);
        return 0;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) WriteOutput(PartName(*options.Output, i + 1), outputs[i].Pdf);
    return 0;
}

}  // namespace

int RunPdfCommand(const std::vector<std::string>& arguments) {
    TPdfOptions options;
    try {
        options = Parse(arguments);
        if (options.Help) {
            std::cout << PdfHelpText();
            return 0;
        }
        return Run(options);
    } catch (const EUsage& e) {
        std::cerr << "kestrovane: " << e.what() << '\n' << KPdfUsage << "\nTry 'kestrovane pdf --help'.\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "kestrovane: " << e.what() << '\n';
        return 1;
    }
}

std::string PdfHelpText() {
    return std::string("Works on PDFs that exist already, without an office server.\n\n") + KPdfUsage +
           "\n"
           "\n"
           "  kestrovane pdf merge INPUT... -o OUTPUT\n"
           "                       the inputs in their order as one PDF, an outline entry each\n"
           "  kestrovane pdf split INPUT --split pages|N|RANGES -o OUTPUT\n"
           "                       a PDF per page, per N pages or per range (1-3,4,7-):\n"
           "                       OUTPUT-1.pdf, OUTPUT-2.pdf...\n"
           "  kestrovane pdf flatten INPUT -o OUTPUT\n"
           "                       form fields and annotations drawn into the pages\n"
           "  kestrovane pdf encrypt INPUT --open-password-file FILE -o OUTPUT\n"
           "                       AES-256; also --open-password-env, --permission-password-file,\n"
           "                       --permission-password-env, --allow LIST, --encryption\n"
           "  kestrovane pdf embed INPUT --embed FILE... -o OUTPUT\n"
           "                       FILE attached to the PDF (--embed is repeatable)\n"
           "  kestrovane pdf metadata read INPUT...\n"
           "                       the document information as JSON, by input, on standard\n"
           "                       output\n"
           "  kestrovane pdf metadata write INPUT --metadata KEY=VALUE... -o OUTPUT\n"
           "                       also --title, --author, --subject, --keywords, --creator\n"
           "  kestrovane pdf rotate INPUT --rotate 90|180|270 [--rotate-pages RANGES] -o OUTPUT\n"
           "                       pages turned clockwise, all or these (1-3,5,8-)\n"
           "  kestrovane pdf stamp INPUT --stamp TEXT -o OUTPUT\n"
           "                       the text over the pages; also --stamp-pages RANGES,\n"
           "                       --stamp-style JSON\n"
           "  kestrovane pdf watermark INPUT --stamp TEXT -o OUTPUT\n"
           "                       the same under the pages' content\n"
           "  kestrovane pdf bookmarks read INPUT...\n"
           "                       the outline as JSON, by input, on standard output\n"
           "  kestrovane pdf bookmarks write INPUT --outline JSON -o OUTPUT\n"
           "                       the outline replaced: [{\"title\", \"page\", \"children\"}]\n"
           "  kestrovane pdf optimize INPUT [--recompress-images 1-100] -o OUTPUT\n"
           "                       lossless images as JPEG (quality 80) where smaller\n"
           "\n"
           "  -o, --output FILE    the output (\"-\" standard output, not for split)\n"
           "  -f, --force          write a PDF to standard output even when it is a terminal\n"
           "  -h, --help           this text\n"
           "\n"
           "The options are those of 'kestrovane convert' (kestrovane --help). A PDF that exists\n"
           "is not converted to PDF/A or PDF/UA: convert its source document with --pdfa or\n"
           "--pdfua. An input that is not a PDF, or that needs a password to open, fails.\n"
           "Exit status: 0 done, 1 an input failed, 2 usage error.\n";
}

}  // namespace kestrovane::cli
