#include "Credentials.h"

#include "Caseless.h"

#include <string>
#include <string_view>

namespace kestrovane::service {

const char* const KApiKeyHeader = "X-Api-Key";

namespace {

// Compares every byte, whatever the first difference: the time tells nothing of the secret.
bool SameSecret(const std::string& given, const std::string& expected) {
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
    return difference == 0;
}

// Base64 as Basic credentials carry it; empty for text that is not.
std::string Base64Decoded(std::string_view text) {
    static constexpr std::string_view KAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = KAlphabet.find(c);
        if (value == std::string_view::npos) return {};
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

std::string After(const char* header, std::string_view scheme) {
    const std::string given = header ? header : "";
    // The scheme's name is case-insensitive.
    return StartsCaseless(given, scheme) ? given.substr(scheme.size()) : std::string();
}

}  // namespace

std::string CredentialName(const TServiceOptions& options, const std::function<const char*(const char*)>& header) {
    const char* authorization = header("Authorization");
    const char* key = header(KApiKeyHeader);
    // Every configured scheme is tried, so that the time does not tell which one matched.
    std::string name;
    if (options.AuthToken && SameSecret(After(authorization, "Bearer "), *options.AuthToken)) name = "bearer";
    if (options.BasicAuth && SameSecret(Base64Decoded(After(authorization, "Basic ")), *options.BasicAuth)) name = "basic";
    if (options.ApiKey && SameSecret(key ? key : "", *options.ApiKey)) name = "api-key";
    return name;
}

bool Authorized(const TServiceOptions& options, const std::function<const char*(const char*)>& header) {
    if (!options.AuthToken && !options.BasicAuth && !options.ApiKey) return true;
    return !CredentialName(options, header).empty();
}

TAnswer CredentialsRefusal(const TServiceOptions& options, TConvertRoute route) {
    std::vector<std::string> ways;
    std::vector<std::string> challenges;
    if (options.AuthToken) {
        ways.emplace_back("Authorization: Bearer TOKEN");
        challenges.emplace_back("Bearer");
    }
    if (options.BasicAuth) {
        ways.emplace_back("Authorization: Basic");
        challenges.emplace_back("Basic realm=\"kestrovane\", charset=\"UTF-8\"");
    }
    if (options.ApiKey) {
        ways.emplace_back(std::string(KApiKeyHeader) + ": KEY");
        challenges.emplace_back("ApiKey header=\"" + std::string(KApiKeyHeader) + "\"");
    }
    std::string message = "credentials are required (";
    for (std::size_t i = 0; i < ways.size(); ++i) message += (i ? " or " : "") + ways[i];
    TAnswer answer = ErrorAnswer(route, 401, "unauthorized", message + ")");
    for (const std::string& challenge : challenges) answer.Headers.emplace_back("WWW-Authenticate", challenge);
    return answer;
}

}  // namespace kestrovane::service
