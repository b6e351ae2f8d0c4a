#include "AtomicFile.h"

#include <kestrovane/Convert.h>

#include <utility>

namespace kestrovane {

namespace {

// The bridge's progress callback for the conversion only.
class TProgressScope {
public:
    TProgressScope(TKestrovane& bridge, const TProgressCallback& progress) : FBridge(bridge), FSet(bool(progress)) {
        if (FSet) FBridge.SetProgressCallback(progress);
    }
    ~TProgressScope() {
        if (FSet) FBridge.SetProgressCallback({});
    }
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

private:
    TKestrovane& FBridge;
    bool FSet;
};

bool PlainPdf(const TExportOptions& options) {
    return options.Format == "pdf" && options.FilterName.empty() && options.FilterData.empty();
}

// The files are opened before the server is reached: a missing input or an output folder that
// cannot take the PDF fails at once, without a connection.
struct TConversionFiles {
    TConversionFiles(const std::filesystem::path& input, const std::filesystem::path& output)
        : Input(input.string(), TFileStream::TMode::OpenRead), Name(input.filename().string()), Output(output) {}

    TFileStream Input;
    std::string Name;
    TAtomicFile Output;
};

TFontReport Run(TKestrovane& bridge, TConversionFiles& files, const TConvertOptions& options, const TProgressCallback& progress) {
    const TProgressScope scope(bridge, progress);
    TLoadOptions load = options.Load;
    load.StreamFromClient = load.StreamFromClient || files.Input.GetSize() > KUploadLimit;
    bridge.LoadAsFile(files.Input, files.Name, load);
    bridge.SetPageLayout(options.Layout);
    // The export draws every font the output shows; the load also draws the office's own.
    bridge.StartFontReport();
    if (PlainPdf(options.Export))
        bridge.ExportPDF(files.Output.Stream());
    else
        bridge.Export(files.Output.Stream(), options.Export);
    TFontReport fonts = bridge.FontReport();
    bridge.CloseDocument();
    files.Output.Commit();
    return fonts;
}

}  // namespace

TFontReport Convert(TKestrovane& bridge, const std::filesystem::path& input, const std::filesystem::path& output,
             const TConvertOptions& options, const TProgressCallback& progress) {
    TConversionFiles files(input, output);
    return Run(bridge, files, options, progress);
}

TFontReport Convert(const std::string& host, int port, const std::filesystem::path& input, const std::filesystem::path& output,
             const TConvertOptions& options, const TProgressCallback& progress) {
    TConversionFiles files(input, output);
    TKestrovane bridge(host, port, options.TimeLimit);
    return Run(bridge, files, options, progress);
}

TFontReport Convert(const TOfficePipe& pipe, const std::filesystem::path& input, const std::filesystem::path& output,
             const TConvertOptions& options, const TProgressCallback& progress) {
    TConversionFiles files(input, output);
    TKestrovane bridge(pipe, options.TimeLimit);
    return Run(bridge, files, options, progress);
}

}  // namespace kestrovane
