// One table of error codes: the library's code, its name for scripts, the tool's exit status
// and the service's answer, with the names that scripts already act on.
#include "ErrorCode.h"
#include "Usage.h"

#include <kestrovane/office/ServerPool.h>

#include <gtest/gtest.h>

#include <set>

namespace kestrovane::request {
namespace {

TEST(ErrorCodeTest, EachCodeHasItsOwnNameExitStatusAndAnswer) {
    struct TCase {
        TErrorCode Code;
        std::string Name;
        int Exit;
        int Http;
    };
    const TCase cases[] = {
        {TErrorCode::Other, "error", 1, 500},
        {TErrorCode::Usage, "usage", 2, 400},
        {TErrorCode::PasswordRequired, "password-required", 1, 400},
        {TErrorCode::WrongPassword, "wrong-password", 1, 400},
        {TErrorCode::PasswordFile, "password-file", 1, 500},
        {TErrorCode::UnreadableDocument, "unreadable-document", 1, 400},
        {TErrorCode::UnknownImportFilter, "unknown-import-filter", 1, 400},
        {TErrorCode::UnsupportedFormat, "unsupported-format", 1, 400},
        {TErrorCode::InputError, "input-error", 1, 500},
        {TErrorCode::OutputError, "output-error", 1, 500},
        {TErrorCode::ServerUnreachable, "server-unreachable", 1, 503},
        {TErrorCode::ServerException, "server-exception", 1, 400},
        {TErrorCode::Timeout, "timeout", 1, 503},
        {TErrorCode::PageRange, "page-range", 1, 400},
        {TErrorCode::ClientGone, "client-gone", 1, 500},
        {TErrorCode::ServerCrashed, "server-crashed", 1, 503},
        {TErrorCode::MemoryLimit, "memory-limit", 1, 422},
    };
    std::set<std::string> names;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorCodeName(c.Code), c.Name);
        EXPECT_EQ(ErrorCodeNamed(c.Name), c.Code);
        EXPECT_EQ(ErrorCode(std::make_exception_ptr(EKestrovane(c.Code, "message"))), c.Name);
        EXPECT_EQ(ExitStatus(c.Code), c.Exit);
        EXPECT_EQ(HttpStatus(c.Code), c.Http);
        names.insert(c.Name);
    }
    EXPECT_EQ(names.size(), std::size(cases));
}

TEST(ErrorCodeTest, TheExceptionsOfAClassCarryTheirCode) {
    EXPECT_EQ(ErrorCode(std::make_exception_ptr(ETimeout("Timeout after 5 s"))), "timeout");
    EXPECT_EQ(ErrorCode(std::make_exception_ptr(EServerException("a.b.IOException", "no", "t1"))), "server-exception");
    EXPECT_EQ(ErrorCode(std::make_exception_ptr(EPageMismatch("page range 9 selects no page"))), "page-range");
    EXPECT_EQ(ErrorCode(std::make_exception_ptr(EUsage("--pages needs a value"))), "usage");
    EXPECT_EQ(ErrorCode(std::make_exception_ptr(office::EDropped("the client went away"))), "client-gone");
    // A message that reads like a named failure is no code: only the thrower says what it is.
    EXPECT_EQ(ErrorCode(std::make_exception_ptr(EKestrovane("wrong password"))), "error");
    EXPECT_EQ(ErrorCode(std::make_exception_ptr(std::runtime_error("anything"))), "error");
    EXPECT_EQ(ErrorCode(nullptr), "error");
}

}  // namespace
}  // namespace kestrovane::request
