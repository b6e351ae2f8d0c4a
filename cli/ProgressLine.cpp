#include "ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/ioctl.h>

namespace kestrovane::cli {

namespace {

constexpr std::size_t KBarWidth = 20;
constexpr const char* KClearToEnd = "\x1b[K";
constexpr const char* KBetween = " | ";

std::string Seconds(std::chrono::steady_clock::duration took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(took).count());
    return text;
}

// "exporting 40%", with a bar before the figure when there is room for one.
std::string Describe(const TProgress& progress, bool withBar) {
    std::string text = PhaseName(progress.Phase);
    if (progress.Range <= 0) return text;
    // A PDF export's last value is its last page's start: its end is the whole.
    const std::int64_t value =
        progress.Step == TProgress::TStep::Ended ? progress.Range : std::clamp<std::int64_t>(progress.Value, 0, progress.Range);
    if (withBar) {
        const auto filled = static_cast<std::size_t>(value * static_cast<std::int64_t>(KBarWidth) / progress.Range);
        text += " [" + std::string(filled, '#') + std::string(KBarWidth - filled, ' ') + "]";
    }
    return text + " " + std::to_string(value * 100 / progress.Range) + "%";
}

// At most width - 1 columns, so that the terminal never wraps the line; a column per
// character of UTF-8.
std::string Cut(const std::string& line, std::size_t width) {
    if (width == 0) return line;
    std::size_t columns = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
        if (++columns == width) return line.substr(0, at);
    }
    return line;
}

}  // namespace

std::size_t TerminalColumns(int descriptor) {
    winsize size{};
    return ::ioctl(descriptor, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

TProgressLine::TProgressLine(std::ostream& out, bool quiet, std::size_t width)
    : FOut(out), FQuiet(quiet), FWidth(width) {}

void TProgressLine::Begin(std::size_t count, bool live) {
    const std::lock_guard lock(FLock);
    FCount = count;
    FLive = live && !FQuiet;
    FBegin = std::chrono::steady_clock::now();
}

void TProgressLine::Started(std::size_t index, const std::string& input) {
    const std::lock_guard lock(FLock);
    FInFlight[index] = {std::filesystem::path(input).filename().string(), std::chrono::steady_clock::now(), {}, false};
    if (FLive) DrawLocked();
}

TProgressCallback TProgressLine::CallbackFor(std::size_t index) {
    if (!FLive) return {};
    return [this, index](const TProgress& progress) { Progress(index, progress); };
}

void TProgressLine::Progress(std::size_t index, const TProgress& progress) {
    const std::lock_guard lock(FLock);
    const auto document = FInFlight.find(index);
    if (document == FInFlight.end()) return;
    document->second.Progress = progress;
    document->second.Reported = true;
    DrawLocked();
}

void TProgressLine::Finished(std::size_t index, const std::string& input, const std::string& output) {
    const std::lock_guard lock(FLock);
    ++FConverted;
    const auto document = FInFlight.find(index);
    const std::chrono::steady_clock::time_point start = document != FInFlight.end() ? document->second.Start : FBegin;
    if (document != FInFlight.end()) FInFlight.erase(document);
    if (!FLive) return;
    if (FCount > 1)
        PrintLocked(Numbered(index) + " " + input + " -> " + output + " " + Seconds(std::chrono::steady_clock::now() - start));
    else
        DrawLocked();
}

void TProgressLine::Failed(std::size_t index, const std::string& input, const std::string& message) {
    const std::lock_guard lock(FLock);
    ++FFailed;
    FInFlight.erase(index);
    PrintLocked(FLive && FCount > 1 ? Numbered(index) + " " + input + " failed: " + message : input + ": " + message);
}

void TProgressLine::Skipped(const std::string& input, const std::string& output) {
    const std::lock_guard lock(FLock);
    ++FSkipped;
    if (!FQuiet) PrintLocked(input + ": skipped, " + output + " exists");
}

void TProgressLine::Note(const std::string& line) {
    const std::lock_guard lock(FLock);
    PrintLocked(line);
}

void TProgressLine::Summary() {
    const std::lock_guard lock(FLock);
    if (!FLive || FCount < 2) return;
    std::string text = std::to_string(FConverted) + " converted";
    if (FFailed > 0) text += ", " + std::to_string(FFailed) + " failed";
    if (FSkipped > 0) text += ", " + std::to_string(FSkipped) + " skipped";
    PrintLocked(text + " in " + Seconds(std::chrono::steady_clock::now() - FBegin));
}

void TProgressLine::PrintLocked(const std::string& line) {
    if (!FDrawn.empty()) FOut << '\r' << KClearToEnd;
    FDrawn.clear();
    FOut << line << std::endl;
    if (FLive) DrawLocked();
}

// Drawn only when it changed: a server reports often, a terminal is slow.
void TProgressLine::DrawLocked() {
    std::string line;
    for (const auto& [index, document] : FInFlight) {
        if (!line.empty()) line += KBetween;
        line += (FCount > 1 ? Numbered(index) + " " : "") + document.Name;
        if (document.Reported) line += " " + Describe(document.Progress, FInFlight.size() == 1);
    }
    line = Cut(line, FWidth);
    if (line == FDrawn) return;
    FOut << '\r' << line << KClearToEnd << std::flush;
    FDrawn = line;
}

std::string TProgressLine::Numbered(std::size_t index) const {
    return "[" + std::to_string(index + 1) + "/" + std::to_string(FCount) + "]";
}

}  // namespace kestrovane::cli
