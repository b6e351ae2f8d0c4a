#include "Conversion.h"

#include <memory>

namespace kestrovane::demo {

namespace {

bool Run(TConversion& conversion) {
    const auto component = std::make_unique<TKestrovane>(conversion.Host, conversion.Port, conversion.TimeLimit);
    component->SetProgressCallback(conversion.Progress);
    switch (conversion.Source) {
    case TConversion::TSource::Text:
        component->LoadFromText(conversion.Text, "UTF-8");
        break;
    case TConversion::TSource::Stream:
        component->LoadFromStream(conversion.Stream);
        break;
    case TConversion::TSource::File:
        component->LoadFromFile(conversion.Text);
        break;
    case TConversion::TSource::Nothing:
        return false;  // the component is freed on the way out
    }
    // The load comes first: the output is created only for a loaded document. The file is
    // closed before the component goes, which closes the document and releases the references.
    TFileStream pdf(conversion.Output, TFileStream::TMode::Create);
    component->ExportPDF(pdf);
    return true;
}

}  // namespace

TConversionResult Convert(TConversion conversion) {
    TConversionResult result;
    try {
        result.Written = Run(conversion);
    } catch (...) {
        result.Error = std::current_exception();
    }
    return result;
}

}  // namespace kestrovane::demo
