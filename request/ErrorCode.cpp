#include "ErrorCode.h"

#include <algorithm>
#include <iterator>

namespace kestrovane::request {

namespace {

struct TCodeOutcome {
    TErrorCode Code;
    int Exit;
    int Http;
};

// Every code, with what the tool and the service make of it.
constexpr TCodeOutcome KOutcomes[] = {
    {TErrorCode::Other, 1, 500},
    {TErrorCode::Usage, 2, 400},
    {TErrorCode::PasswordRequired, 1, 400},
    {TErrorCode::WrongPassword, 1, 400},
    {TErrorCode::PasswordFile, 1, 500},
    {TErrorCode::UnreadableDocument, 1, 400},
    {TErrorCode::UnknownImportFilter, 1, 400},
    {TErrorCode::UnsupportedFormat, 1, 400},
    {TErrorCode::InputError, 1, 500},
    {TErrorCode::OutputError, 1, 500},
    {TErrorCode::ServerUnreachable, 1, 503},
    {TErrorCode::ServerException, 1, 400},
    {TErrorCode::Timeout, 1, 503},
    {TErrorCode::PageRange, 1, 400},
    {TErrorCode::ClientGone, 1, 500},
    {TErrorCode::MissingFonts, 1, 409},
    {TErrorCode::ServerCrashed, 1, 503},
    // It would cross the limit again on any server of ours: the document's own doing.
    {TErrorCode::MemoryLimit, 1, 422},
};

const TCodeOutcome& OutcomeOf(TErrorCode code) {
    const auto found = std::find_if(std::begin(KOutcomes), std::end(KOutcomes),
                                    [&](const TCodeOutcome& outcome) { return outcome.Code == code; });
    return found == std::end(KOutcomes) ? KOutcomes[0] : *found;
}

}  // namespace

TErrorCode ErrorCodeOf(const std::exception_ptr& failure) {
    if (!failure) return TErrorCode::Other;
    try {
        std::rethrow_exception(failure);
    } catch (const EKestrovane& e) {
        return e.Code();
    } catch (...) {
    }
    return TErrorCode::Other;
}

std::string ErrorCode(const std::exception_ptr& failure) { return ErrorCodeName(ErrorCodeOf(failure)); }

int ExitStatus(TErrorCode code) { return OutcomeOf(code).Exit; }

int HttpStatus(TErrorCode code) { return OutcomeOf(code).Http; }

std::vector<TErrorCode> ErrorCodes() {
    std::vector<TErrorCode> codes;
    for (const TCodeOutcome& outcome : KOutcomes) codes.push_back(outcome.Code);
    return codes;
}

TErrorCode ErrorCodeNamed(const std::string& name) {
    for (const TCodeOutcome& outcome : KOutcomes)
        if (name == ErrorCodeName(outcome.Code)) return outcome.Code;
    return TErrorCode::Other;
}

}  // namespace kestrovane::request
