// Text in a named 8-bit or multi-byte code page to UTF-8, as the office's text filter wants it.
#pragma once

#include <kestrovane/Streams.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrovane {

// The code page of the process locale (LC_CTYPE from the environment), or "UTF-8" where
// that locale is plain ASCII ("C", "POSIX"): such a locale says nothing about the text.
std::string SystemCodePage();

class TUtf8Converter;

// The bytes of a source stream, from its position at construction, as UTF-8 without a
// byte-order mark, converted piece by piece so that no more than a piece is held at a time.
// Bytes that are invalid in the code page become U+FFFD. An unknown code page raises
// EKestrovane. It reads forward only: its size costs one pass over the source, and it can be
// set back to its start.
class TUtf8Stream : public TStream {
public:
    TUtf8Stream(TStream& source, std::string codePage);
    ~TUtf8Stream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t GetPosition() const override { return FPosition; }
    // Only back to the start.
    void SetPosition(std::int64_t position) override;
    std::int64_t GetSize() const override;

private:
    TStream& FSource;
    std::int64_t FStart;
    std::string FCodePage;
    std::unique_ptr<TUtf8Converter> FConverter;
    std::string FReady;  // converted and not yet read, from FReadyAt
    std::size_t FReadyAt = 0;
    bool FSourceEnded = false;
    std::int64_t FPosition = 0;
    mutable std::optional<std::int64_t> FSize;
};

}  // namespace kestrovane
