/*
 * Converts text from a code page to UTF-8 with iconv, and finds the code page of the environment.
 * TUtf8Stream::Read pulls pieces from the source, passes them through a TUtf8Converter into FReady
 * and hands out bytes from there. The converter keeps state between pieces, so one converter
 * serves one pass from the start: going back to the start, or counting the size, takes a new one.
 * The stream's position counts converted bytes, not source bytes.
 */
#include "TextCodec.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <vector>

namespace kestrovane {

namespace {
constexpr std::size_t KPieceSize = 64 * 1024;
}  // namespace

std::string SystemCodePage() {
    // A locale object of our own leaves the process's global locale untouched.
    locale_t environment = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    // The environment names a locale that this system does not have.
    if (environment == static_cast<locale_t>(nullptr)) return "UTF-8";
    // Copied into a string because the text belongs to the locale object, which is freed next.
    std::string codeSet = ::nl_langinfo_l(CODESET, environment);
    ::freelocale(environment);
    // ANSI_X3.4-1968 is the name that glibc gives to plain ASCII.
    if (codeSet.empty() || codeSet == "ANSI_X3.4-1968" || codeSet == "ASCII") return "UTF-8";
    return codeSet;
}

// One conversion from a code page to UTF-8, fed in pieces: a sequence cut at the end of a
// piece waits for the next one.
class TUtf8Converter {
public:
    explicit TUtf8Converter(const std::string& codePage) : FConverter(::iconv_open("UTF-8", codePage.c_str())) {
        if (FConverter == reinterpret_cast<iconv_t>(-1)) throw EKestrovane("Unknown code page " + codePage);
    }
    ~TUtf8Converter() { ::iconv_close(FConverter); }
    TUtf8Converter(const TUtf8Converter&) = delete;
    TUtf8Converter& operator=(const TUtf8Converter&) = delete;

    // Appends the conversion of piece to out; last says that no piece follows.
    void Convert(std::string_view piece, bool last, std::string& out) {
        static constexpr std::string_view replacement = "\xEF\xBF\xBD";
        // The new bytes join the tail kept from the piece before. If the code page is UTF-8 and a
        // piece ends in C3, that byte waits here and is converted with the A9 that opens the next
        // piece.
        FPending.append(piece);
        char* in = FPending.data();
        std::size_t inLeft = FPending.size();
        char chunk[4096];
        while (inLeft > 0) {
            char* converted = chunk;
            std::size_t outLeft = sizeof chunk;
            const std::size_t done = ::iconv(FConverter, &in, &inLeft, &converted, &outLeft);
            out.append(chunk, static_cast<std::size_t>(converted - chunk));
            // Either all input was taken, which ends the loop, or the chunk is full and the next
            // round goes on from where in now points.
            if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
            if (errno == EINVAL && !last) break;
            // EILSEQ, or a sequence cut off at the very end: one byte becomes U+FFFD.
            out.append(replacement);
            ++in;
            --inLeft;
            ::iconv(FConverter, nullptr, nullptr, nullptr, nullptr);
        }
        // Keeps just the last inLeft bytes, the unfinished sequence: of 65536 bytes with 1 left
        // over, 65535 are erased.
        FPending.erase(0, FPending.size() - inLeft);
    }

private:
    iconv_t FConverter;
    std::string FPending;
};

// The source is held by reference and must outlive this stream. FCodePage has to be declared
// before FConverter, which is built from it.
TUtf8Stream::TUtf8Stream(TStream& source, std::string codePage)
    : FSource(source), FStart(source.GetPosition()), FCodePage(std::move(codePage)),
      FConverter(std::make_unique<TUtf8Converter>(FCodePage)) {}

// Defined here, where TUtf8Converter is a complete type, as its unique_ptr needs.
TUtf8Stream::~TUtf8Stream() = default;

std::size_t TUtf8Stream::Read(void* buffer, std::size_t count) {
    std::size_t done = 0;
    std::vector<char> piece;
    while (done < count) {
        if (FReadyAt == FReady.size()) {
            if (FSourceEnded) break;
            piece.resize(KPieceSize);
            piece.resize(FSource.Read(piece.data(), piece.size()));
            FSourceEnded = piece.empty();
            FReady.clear();
            FReadyAt = 0;
            // Also called for the empty read at the end: with last set, a sequence still waiting
            // in the converter comes out as replacements.
            FConverter->Convert({piece.data(), piece.size()}, FSourceEnded, FReady);
            // Back to the test, since a piece may yield nothing yet, for instance a single byte
            // that begins a longer sequence.
            continue;
        }
        const std::size_t n = std::min(count - done, FReady.size() - FReadyAt);
        std::memcpy(static_cast<char*>(buffer) + done, FReady.data() + FReadyAt, n);
        FReadyAt += n;
        done += n;
    }
    FPosition += static_cast<std::int64_t>(done);
    return done;
}

void TUtf8Stream::Write(const void*, std::size_t) { throw EKestrovane("Stream write error"); }

void TUtf8Stream::SetPosition(std::int64_t position) {
    if (position != 0) throw EKestrovane("Stream seek error");
    FSource.SetPosition(FStart);
    // A fresh converter drops the held bytes and the shift state of the old pass. FSize stays
    // valid, as it does not depend on the position.
    FConverter = std::make_unique<TUtf8Converter>(FCodePage);
    FReady.clear();
    FReadyAt = 0;
    FSourceEnded = false;
    FPosition = 0;
}

std::int64_t TUtf8Stream::GetSize() const {
    if (!FSize) {
        const std::int64_t position = FSource.GetPosition();
        FSource.SetPosition(FStart);
        // A converter of its own, so that counting in the middle of a read does not disturb the
        // bytes that FConverter holds.
        TUtf8Converter counter(FCodePage);
        std::vector<char> piece(KPieceSize);
        std::string converted;
        std::int64_t size = 0;
        for (bool last = false; !last;) {
            const std::size_t n = FSource.Read(piece.data(), piece.size());
            // The empty piece is converted as well, so that the size includes what Read gives at
            // the end: one cut-off byte adds the 3 bytes of U+FFFD.
            last = n == 0;
            converted.clear();
            counter.Convert({piece.data(), n}, last, converted);
            size += static_cast<std::int64_t>(converted.size());
        }
        // Read relies on the source standing where its last piece ended.
        FSource.SetPosition(position);
        FSize = size;
    }
    return *FSize;
}

}  // namespace kestrovane
