#include "Pdf.h"

#include "Process.h"

#include <cctype>
#include <sstream>

namespace kestrovane::test {

int PdfPages(const std::string& fileName) {
    const TProcessResult info = RunProcess({"pdfinfo", fileName});
    if (info.ExitCode != 0) return -1;
    std::istringstream lines(info.Output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
    return -1;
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

}  // namespace kestrovane::test
