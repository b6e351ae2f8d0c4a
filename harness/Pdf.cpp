#include "Pdf.h"

#include "Process.h"

#include <cctype>
#include <iterator>
#include <sstream>

namespace kestrovane::harness {

int PdfPages(const std::string& fileName) {
    const TProcessResult info = RunProcess({"pdfinfo", fileName});
    if (info.ExitCode != 0) return -1;
    std::istringstream lines(info.Output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
    return -1;
}

std::pair<int, int> PdfPageSize(const std::string& fileName) {
    const TProcessResult info = RunProcess({"pdfinfo", fileName});
    std::istringstream lines(info.Output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Page size:", 0) != 0) continue;
        std::istringstream words(line.substr(10));
        double width = 0;
        double height = 0;
        std::string by;
        if (words >> width >> by >> height) return {static_cast<int>(width + 0.5), static_cast<int>(height + 0.5)};
    }
    return {0, 0};
}

std::string PdfText(const std::string& fileName) {
    const TProcessResult text = RunProcess({"pdftotext", "-enc", "UTF-8", fileName, "-"});
    std::string collapsed;
    for (const char c : text.Output) {
        const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!blank)
            collapsed += c;
        else if (!collapsed.empty() && collapsed.back() != ' ')
            collapsed += ' ';
    }
    return collapsed;
}

std::vector<std::string> PdfEmbeddedFonts(const std::string& fileName) {
    const TProcessResult listing = RunProcess({"pdffonts", fileName});
    std::vector<std::string> fonts;
    std::istringstream lines(listing.Output);
    std::string line;
    // Two heading lines, then: name type encoding emb sub uni object-id generation. The type
    // may be two words ("Type 1", "CID TrueType"), so the columns are counted from the end.
    for (int heading = 0; heading < 2 && std::getline(lines, line); ++heading) {}
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> columns{std::istream_iterator<std::string>(words), {}};
        if (columns.size() < 7 || columns[columns.size() - 5] != "yes") continue;
        std::string name = columns.front();
        if (const auto plus = name.find('+'); plus == 6) name.erase(0, plus + 1);
        fonts.push_back(name);
    }
    return fonts;
}

}  // namespace kestrovane::harness
