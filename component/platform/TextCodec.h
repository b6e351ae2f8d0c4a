// Text in a named 8-bit or multi-byte code page to UTF-8, as the office's text filter wants it.
#pragma once

#include <string>
#include <string_view>

namespace kestrovane {

// The code page of the process locale (LC_CTYPE from the environment), or "UTF-8" where
// that locale is plain ASCII ("C", "POSIX"): such a locale says nothing about the text.
std::string SystemCodePage();

// Converts text from codePage (an iconv name such as "WINDOWS-1252") to UTF-8 without a
// byte-order mark. Bytes that are invalid in the code page become U+FFFD.
// An unknown code page raises EKestrovane.
std::string ToUtf8(std::string_view text, const std::string& codePage);

}  // namespace kestrovane
