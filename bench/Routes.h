// The ways of converting one document that the benchmark compares. Each is a whole
// conversion on a fresh connection (connect, load, export, close) that leaves a PDF file.
#pragma once

#include <kestrovane/office/OfficeServer.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrovane::bench {

enum class TRoute {
    ServerDirect,  // the server opens the document and writes the PDF itself
    ClientStream,  // the server reads through the client's stream object
    Upload,        // the client uploads the bytes first: the fast path
    CommandLine,   // the kestrovane tool, a process of its own, end to end
    Named,         // the upload written by the server into a file of the document's name, which it opens
    NamedProgress, // the same with a progress callback: the server reports to the client's indicator
};

inline constexpr std::array KRoutes = {TRoute::ServerDirect, TRoute::ClientStream, TRoute::Upload, TRoute::CommandLine,
                                       TRoute::Named, TRoute::NamedProgress};

// Where a route's figures go in arrays over KRoutes.
constexpr std::size_t Index(TRoute route) { return static_cast<std::size_t>(route); }
// A, B, C, D, E, F, as the report names the routes.
constexpr char Letter(TRoute route) { return static_cast<char>('A' + Index(route)); }

struct TConversion {
    std::chrono::duration<double> Wall{};
    // CPU time of the client: this process for the routes in it, the tool's own for the tool.
    std::chrono::duration<double> ClientCpu{};
    // Requests of the server to the client's objects during the load.
    std::uint64_t LoadRequests = 0;
};

// Raises EKestrovane when the conversion fails.
TConversion Convert(TRoute route, const office::TOfficeServer& server, const std::string& input,
                    const std::string& pdf);

// The command line of the tool converting input to pdf on the server, with the extra options
// before the input.
std::vector<std::string> ToolCommand(const office::TOfficeServer& server, const std::string& input,
                                     const std::string& pdf, const std::vector<std::string>& options = {});

}  // namespace kestrovane::bench
