#include "ErrorCode.h"

#include "Usage.h"

#include <kestrovane/Errors.h>
#include <kestrovane/office/ServerPool.h>

#include <string_view>

namespace kestrovane::request {

namespace {

struct TNamedFailure {
    std::string_view Text;  // in the message
    const char* Code;
};

// The first whose text the message holds.
constexpr TNamedFailure KNamedFailures[] = {
    {"password required", "password-required"},
    {"wrong password", "wrong-password"},
    {"password file", "password-file"},
    {"not a document the office can read", "unreadable-document"},
    {"unknown import filter", "unknown-import-filter"},
    {" cannot be exported to ", "unsupported-format"},
    {"Cannot open file", "input-error"},
    {"Cannot read file", "input-error"},
    {"Cannot write", "output-error"},
    {"Cannot create file", "output-error"},
    {"Connexion error", "server-unreachable"},
    {"No answer from", "server-unreachable"},
    {"Not an office server", "server-unreachable"},
};

}  // namespace

std::string ErrorCode(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ETimeout&) {
        return "timeout";
    } catch (const EPageMismatch&) {
        return "page-range";
    } catch (const EDropped&) {
        return "client-gone";
    } catch (const EServerException&) {
        return "server-exception";
    } catch (const std::exception& e) {
        const std::string_view message = e.what();
        for (const TNamedFailure& named : KNamedFailures)
            if (message.find(named.Text) != std::string_view::npos) return named.Code;
    } catch (...) {
    }
    return "error";
}

}  // namespace kestrovane::request
