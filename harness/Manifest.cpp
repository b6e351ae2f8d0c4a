#include "Manifest.h"

#include <fstream>
#include <sstream>

namespace kestrovane::harness {

namespace {

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::istringstream parts(row);
    for (std::string cell; std::getline(parts, cell, '|');) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;  // cells[0] is the empty text before the first bar
}

std::vector<std::string> Quoted(const std::string& cell) {
    std::vector<std::string> words;
    for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
        const std::size_t end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        words.push_back(cell.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return words;
}

}  // namespace

std::vector<TCorpusEntry> ReadManifest(const std::string& fileName) {
    std::ifstream manifest(fileName);
    std::vector<TCorpusEntry> entries;
    // Columns: file, format, size, source, licence, converts, pages, expected words, seconds.
    for (std::string line; std::getline(manifest, line);) {
        const std::vector<std::string> cells = Cells(line);
        if (line.rfind("| ", 0) != 0 || cells.size() < 10 || cells[1] == "file" || cells[1].rfind("---", 0) == 0) continue;
        TCorpusEntry entry;
        entry.File = cells[1];
        entry.Converts = cells[6].rfind("yes", 0) == 0;
        entry.Pages = cells[7] == "-" ? -1 : std::stoi(cells[7]);
        entry.ExpectedWords = Quoted(cells[8]);
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace kestrovane::harness
