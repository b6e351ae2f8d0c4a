#include "Conversion.h"

#include <exception>
#include <memory>
#include <string>

namespace kestrovane::demo {

namespace {

// Step names what the conversion is doing, for the message should it fail there.
bool Run(TConversion& conversion, std::string& step) {
    const std::string server = "the office server at " + conversion.Host + ":" + std::to_string(conversion.Port);
    step = "Connecting to " + server;
    const auto component = std::make_unique<TKestrovane>(conversion.Host, conversion.Port, conversion.TimeLimit);
    component->SetProgressCallback(conversion.Progress);
    switch (conversion.Source) {
    case TConversion::TSource::Text:
        step = "Loading the text on " + server;
        component->LoadFromText(conversion.Text, "UTF-8");
        break;
    case TConversion::TSource::Stream:
        step = "Loading the rich text on " + server;
        component->LoadFromStream(conversion.Stream);
        break;
    case TConversion::TSource::File:
        step = "Loading " + conversion.Text + " on " + server;
        component->LoadFromFile(conversion.Text);
        break;
    case TConversion::TSource::Nothing:
        return false;  // the component is freed on the way out
    }
    // The load comes first: the output is created only for a loaded document. The file is
    // closed before the component goes, which closes the document and releases the references.
    step = "Creating " + conversion.Output;
    TFileStream pdf(conversion.Output, TFileStream::TMode::Create);
    step = "Exporting to " + conversion.Output + " on " + server;
    component->ExportPDF(pdf);
    return true;
}

}  // namespace

TConversionResult Convert(TConversion conversion) {
    TConversionResult result;
    std::string step;
    try {
        result.Written = Run(conversion, step);
    } catch (const std::exception& error) {
        result.Failure = step + " failed: " + error.what();
    } catch (...) {
        result.Failure = step + " failed";
    }
    return result;
}

}  // namespace kestrovane::demo
