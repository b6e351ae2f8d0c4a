// A PDF held by QPDF, read from bytes and written back to bytes with the finishing applied.
#pragma once

#include <kestrovane/Errors.h>
#include <kestrovane/Finishing.h>

#include <qpdf/QPDF.hh>

#include <memory>
#include <string>
#include <string_view>

namespace kestrovane::finishing {

class TPdfFile {
public:
    // The bytes are copied: QPDF reads them for as long as the file lives.
    explicit TPdfFile(std::string_view pdf);
    // A PDF without pages, to copy pages of others into.
    TPdfFile();
    TPdfFile(const TPdfFile&) = delete;
    TPdfFile& operator=(const TPdfFile&) = delete;

    QPDF& Document() { return *FDocument; }
    int Pages();
    // Of a PDF/A source: its identity, and at least its PDF version, for the pages copied from it.
    void TakePdfAIdentity(TPdfFile& source);
    // Writes it with the finishing applied; the file itself gets the metadata.
    std::string Write(const TPdfFinish& finish);

private:
    std::string FBytes;
    std::unique_ptr<QPDF> FDocument;
    std::string FMinimumVersion;
    bool FPdfA = false;
};

[[noreturn]] void RaiseQpdfFailure(const char* what, const std::exception& failure);

// Runs a piece of work on QPDF, raising its failures as EKestrovane with this text before them.
template <typename TWork>
auto WithQpdf(const char* what, TWork&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const EKestrovane&) {
        throw;
    } catch (const std::exception& failure) {
        RaiseQpdfFailure(what, failure);
    }
}

}  // namespace kestrovane::finishing
