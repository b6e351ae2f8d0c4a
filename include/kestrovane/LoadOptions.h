// How the office reads a document that a bridge loads.
#pragma once

#include <cstdint>
#include <string>

namespace kestrovane {

// Up to this size a document is uploaded to the server in one call and the server reads its
// own copy, which avoids thousands of round trips per load; above it, the server holding the
// whole document in memory costs more than the round trips, and it reads from this client
// (TLoadOptions::StreamFromClient).
inline constexpr std::int64_t KUploadLimit = std::int64_t{256} << 20;

// How the office reads a document loaded under its name (LoadAsFile).
struct TLoadOptions {
    std::string Password;       // for a protected document; empty: none
    std::string FilterName;     // an import filter as the office names it; empty: the office's type detection
    std::string FilterOptions;  // the filter's options, as the office's own command line takes them after the name
    // A document that the office cannot read is loaded as plain text instead of failing.
    bool TextFallback = false;
    // The server reads the bytes from this client as it writes its file, instead of one upload.
    bool StreamFromClient = false;
    // The document's links to other documents and data are updated as it loads. Off, as for
    // every other load: a document from a stranger names what the server would fetch. Whether
    // linked images are fetched is the server's setting (the office library's TServerPolicy).
    bool AllowExternalResources = false;
};

}  // namespace kestrovane
