// What the office reads from the machine to lay a document out: the default paper, the locale,
// and the fonts the user has. A sandbox must show it these, read-only, to give the same pages as
// the machine's own office, and nothing else of the user's.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::office {

struct TLayoutInputs {
    // Outside the system's folders that every sandbox shows, as fontconfig resolves them for
    // this process's user (the user's font folders and the folders the user's configuration adds).
    std::vector<std::string> FontFolders;
    // The user's own fontconfig files and caches.
    std::vector<std::string> FontConfigFiles;
    std::vector<std::string> FontCaches;
    // The fontconfig file that the rest of the configuration comes from.
    std::string MainFontConfig;
    // The machine's default paper: /etc/papersize and the file $PAPERCONF names, where present.
    std::vector<std::string> PaperFiles;
    // NAME=VALUE of the locale, time zone and paper variables that are set.
    std::vector<std::string> Variables;
    // What the office cannot be shown, and why: "the font folder F (not readable by user N)".
    std::vector<std::string> Hidden;
};

// Found once per process, for the office's identity.
const TLayoutInputs& LayoutInputs();

// Changes whenever an input that a profile may keep changes: the locale, the paper, the fonts.
std::string LayoutStamp();

// The environment of an office server: the layout's variables and PATH. Nothing else of this
// process's environment (its secrets) reaches a server.
std::vector<std::string> OfficeEnvironment();

// Writes a fontconfig file that adds the user's fonts and configuration to the system's by
// their paths: a server's home is another folder than the user's, and its user may be another.
void WriteFontConfig(const std::string& fileName);

}  // namespace kestrovane::office
