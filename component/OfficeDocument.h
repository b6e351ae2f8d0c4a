// The document that one connection loads, lays out, exports and closes.
#pragma once

#include "Bridge.h"

#include <kestrovane/Export.h>
#include <kestrovane/LoadOptions.h>
#include <kestrovane/PageLayout.h>
#include <kestrovane/Streams.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane {

class TServerFolder;
class TServerReference;

// One document at a time on a bridge, as TKestrovane describes its loads and exports, and the
// bridge's folder on the server that named loads and exports write to.
class TOfficeDocument {
public:
    explicit TOfficeDocument(TBridge& bridge);
    // Closes the document and removes the folder; errors are swallowed here, call Release
    // first to see them. When the bridge's connection is gone, a new one removes the folder.
    ~TOfficeDocument();
    TOfficeDocument(const TOfficeDocument&) = delete;
    TOfficeDocument& operator=(const TOfficeDocument&) = delete;

    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    void LoadFromText(std::string_view text);
    void LoadFromText(std::string_view text, const std::string& codePage);
    void LoadFromUpload(TStream& stream);
    void LoadAsFile(TStream& stream, const std::string& name, const TLoadOptions& options = {});
    void LoadFromURL(const std::string& url);
    void Close();
    void ExportPDF(TStream& stream);
    void ExportPDFThroughServerFile(TStream& stream);
    void Export(TStream& stream, const TExportOptions& options);
    void ExportPDFToURL(const std::string& url);
    void SetPageLayout(const TPageLayout& layout);
    void UpdateIndexes();
    std::vector<std::string> ExportFormats();
    // Closes the document, removes the folder and gives back its server references.
    void Release();

protected:
    void RequireDocument() const;
    void LoadComponent(const std::string& url, std::vector<TPropertyValue> properties, bool updateLinks = false);
    void LoadFromSequence(TStream& stream, std::vector<TPropertyValue> properties);
    // Has the server create a SequenceInputStream holding the bytes from the stream's position
    // to its end, streamed into the initialize call, never held whole by the client.
    TServerReference CreateSequence(TStream& stream);
    std::vector<TPropertyValue> ImportProperties(const TLoadOptions& options);
    void RequireImportFilter(const std::string& name);
    void WriteServerFile(TStream& stream, const std::string& url, bool fromClient);
    void LoadTextFallback(TStream& stream);
    void LoadTextStream(TStream& stream, const std::string& codePage);
    void StoreToURL(const std::string& url, std::vector<TPropertyValue> properties);
    void StoreThroughServerFile(TStream& stream, std::vector<TPropertyValue> properties);
    TServerFolder& Folder();

    TBridge& FBridge;
    TUNOTuple FComponent;  // the loaded document; empty when none is
    std::unique_ptr<TServerFolder> FFolder;
    std::string FComponentFile;  // the folder's file that the document was loaded from, if any
};

}  // namespace kestrovane
