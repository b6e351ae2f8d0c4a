#include "Conversion.h"

#include <kestrovane/office/ServerTurn.h>
#include <kestrovane/office/WarmServer.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace kestrovane::demo {

namespace {

// A private server's first start prepares its profile, which takes longer than a conversion.
constexpr std::chrono::seconds KStartupLimit{120};

// Step names what the conversion is doing, for the message should it fail there.
bool Run(TConversion& conversion, std::string& step) {
    std::string server = "the office server at " + conversion.Host + ":" + std::to_string(conversion.Port);
    std::unique_ptr<TKestrovane> component;
    // Runs of the user's programs take turns on the private server, one document at a time.
    std::optional<office::TServerTurn> turn;
    if (conversion.PrivateServer) {
        step = "Starting the private office server";
        const office::TWarmServerState warm =
            office::AcquireWarmServer(0, {}, KStartupLimit, [](const std::string&) {});
        server = "the private office server (" + warm.Address.Describe() + ")";
        step = "Waiting for " + server;
        turn = office::TServerTurn::Take(warm.Address, {}, TDeadline::After(KStartupLimit));
        step = "Connecting to " + server;
        component = office::Connect(warm.Address, conversion.TimeLimit);
    } else {
        step = "Connecting to " + server;
        component = std::make_unique<TKestrovane>(conversion.Host, conversion.Port, conversion.TimeLimit);
    }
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
    // The private server's idle time counts from here.
    if (turn) turn->RecordConversion();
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
