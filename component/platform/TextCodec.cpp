/*
 * Looks up the character set of the environment's locale and converts text to UTF-8 through iconv,
 * the two functions sharing no state.
 */
#include "platform/TextCodec.h"

#include "Errors.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <memory>

namespace kestrovane {

std::string SystemCodePage() {
    // A locale object of our own leaves the process's global locale untouched.
    locale_t environment = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (environment == static_cast<locale_t>(nullptr)) return "UTF-8";
    // Copied into a string before freelocale, which ends the life of the returned pointer.
    std::string codeSet = ::nl_langinfo_l(CODESET, environment);
    ::freelocale(environment);
    if (codeSet.empty() || codeSet == "ANSI_X3.4-1968" || codeSet == "ASCII") return "UTF-8";
    return codeSet;
}

std::string ToUtf8(std::string_view text, const std::string& codePage) {
    iconv_t converter = ::iconv_open("UTF-8", codePage.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) throw EKestrovane("Unknown code page " + codePage);
    // Closes the converter on every exit, including an append that throws.
    std::unique_ptr<void, int (*)(iconv_t)> closer(converter, ::iconv_close);

    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(text.size() + text.size() / 2 + 16);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char chunk[4096];
    // iconv itself advances in and lowers inLeft, so each round resumes where the last stopped.
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t done = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        result.append(chunk, static_cast<std::size_t>(out - chunk));
        if (done != static_cast<std::size_t>(-1)) continue;
        // A full chunk is no bad input: its bytes are already appended, and the next round reuses
        // it.
        if (errno == E2BIG) continue;
        // EILSEQ or a sequence cut off at the end (EINVAL): one byte becomes U+FFFD.
        result.append(replacement);
        // Stepping over the byte keeps the loop moving: "A\xFFB" read as UTF-8 gives A, U+FFFD, B.
        ++in;
        --inLeft;
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return result;
}

}  // namespace kestrovane
