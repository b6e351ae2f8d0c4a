// libFuzzer target: every option of the conversion table and every field of the peer's route,
// read as the tool reads its command line and as the service reads a form, with values of up to
// 1 MiB. The input is a byte choosing the option or field, three bytes of the value's length,
// then the text: a piece repeated to that length, and after a NUL byte a tail. Only refusals may
// come out (a usage error from the tool, a 400 from the service), a value longer than any field
// takes must be refused, and no refusal may repeat more of the value than the bounds allow.
#include "Arguments.h"
#include "ConversionOptions.h"
#include "FormOptions.h"
#include "HttpError.h"
#include "PeerRoute.h"
#include "Usage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kestrovane;

constexpr std::size_t KLongestValue = 1 << 20;
// No field takes more (the multipart reader refuses it first), nor may a message repeat more.
constexpr std::size_t KLongestAccepted = 64 << 10;

std::string Value(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = std::min<std::size_t>((std::size_t{data[0]} << 16 | data[1] << 8 | data[2]), KLongestValue);
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t nul = std::min(text.find('\0'), text.size());
    const std::string piece = text.substr(0, nul);
    std::string value;
    while (!piece.empty() && value.size() < length) value += piece;
    value.resize(std::min(value.size(), length));
    return value + text.substr(std::min(nul + 1, text.size()));
}

// Whether the reader took the value; aborts on anything but a refusal, or a refusal that is
// too long.
template <typename TError, typename TRead>
bool Taken(const TRead& read) {
    try {
        read();
        return true;
    } catch (const TError& e) {
        if constexpr (std::is_same_v<TError, service::EHttpError>)
            if (e.Status != 400) std::abort();
        if (std::string(e.what()).size() > KLongestAccepted) std::abort();
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::span<const request::TOptionSpec> options = request::ConversionOptions();
    static const std::vector<std::string> KPeerFields = service::PeerFieldNames();
    const std::size_t which = data[0] % (options.size() + KPeerFields.size());
    const std::string value = Value(data + 1, size - 1);
    bool taken = false;
    if (which < options.size()) {
        const request::TOptionSpec& option = options[which];
        const std::string name(option.Name);
        // The tool: --name=value, or --name for a switch, which takes no value; then the checks
        // of the whole request.
        const bool tool = Taken<request::EUsage>([&] {
            request::TConversionRequest request;
            cli::ReadArguments({option.Value.empty() ? name : name + "=" + value}, 0,
                               {.TakesValue = [&](const std::string&) { return !option.Value.empty(); },
                                .OnOption = [&](const std::string& given, const std::string& text) {
                                    request::ApplyOption(request, given, text);
                                    return true;
                                },
                                .OnOperand = [](const std::string&) { std::abort(); }});
            request::ValidateRequest(request);
        });
        taken = tool && !option.Value.empty();
        // /convert: the field of the same name without its dashes.
        taken = Taken<service::EHttpError>([&] { service::ToolRoutePlan({{name.substr(2), value}}); }) || taken;
    } else {
        taken = Taken<service::EHttpError>([&] { service::PeerRoutePlan({{KPeerFields[which - options.size()], value}}); });
    }
    if (taken && value.size() > KLongestAccepted) std::abort();
    return 0;
}
