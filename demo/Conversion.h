// One conversion of the window as plain data, taken from the controls on the GUI thread and
// run on a worker: nothing here touches a widget.
#pragma once

#include <kestrovane/Kestrovane.h>

#include <chrono>
#include <string>

namespace kestrovane::demo {

struct TConversion {
    enum class TSource { Text, Stream, File, Nothing };

    // The user's private server (the first of the warm ones that the tool shares), started when
    // none runs, instead of the server at Host and Port.
    bool PrivateServer = false;
    std::string Host;
    int Port = 0;
    // Bounds the connect and every call, so that a silent server ends the conversion.
    std::chrono::seconds TimeLimit{0};
    TSource Source = TSource::Nothing;
    // The text (Text) or the file's name (File).
    std::string Text;
    // The rich text (Stream), handed over from where it stands.
    TMemoryStream Stream;
    std::string Output;
    // Called on the worker thread as the upload and the server go on; empty: no progress.
    TProgressCallback Progress;
};

struct TConversionResult {
    bool Written = false;  // a PDF is in Output
    // What ended the conversion, for the GUI thread to report: the step and where it failed,
    // then the error's own text (the server's, where it comes from the server). Empty: nothing.
    std::string Failure;
};

// Connects, loads, exports into Output and frees the bridge; with nothing to load it only
// connects. Never throws: the error travels back in the result.
TConversionResult Convert(TConversion conversion);

}  // namespace kestrovane::demo
