#include "PdfFile.h"

#include "Contents.h"
#include "Metadata.h"
#include "PageEdits.h"

#include <kestrovane/Errors.h>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace kestrovane::finishing {

namespace {

void Protect(QPDFWriter& writer, const TPdfProtection& protection) {
    const TPdfPermissions& allow = protection.Allow;
    // Without a permission password of its own, the open password is the owner's too: an
    // empty one would let anybody lift the permissions.
    const std::string& owner = protection.PermissionPassword.empty() ? protection.OpenPassword : protection.PermissionPassword;
    const qpdf_r3_print_e print = allow.Print ? qpdf_r3p_full : qpdf_r3p_none;
    if (protection.Encryption == TPdfEncryption::Aes256)
        writer.setR6EncryptionParameters(protection.OpenPassword.c_str(), owner.c_str(), allow.Accessibility, allow.Copy,
                                         allow.Assemble, allow.Annotate, allow.FillForms, allow.Modify, print, true);
    else
        writer.setR3EncryptionParametersInsecure(protection.OpenPassword.c_str(), owner.c_str(), allow.Accessibility,
                                                 allow.Copy, allow.Assemble, allow.Annotate, allow.FillForms,
                                                 allow.Modify, print);
}

}  // namespace

void RaiseQpdfFailure(const char* what, const std::exception& failure) {
    throw EKestrovane(std::string(what) + ": " + failure.what());
}

TPdfFile::TPdfFile(std::string_view pdf) : FBytes(pdf), FDocument(std::make_unique<QPDF>()) {
    WithQpdf("not a PDF that can be read", [&] {
        FDocument->setSuppressWarnings(true);
        FDocument->processMemoryFile("PDF", FBytes.data(), FBytes.size());
        if (FDocument->isEncrypted()) throw EKestrovane("not a PDF that can be read: it is encrypted");
    });
}

TPdfFile::TPdfFile() : FDocument(std::make_unique<QPDF>()) {
    FDocument->emptyPDF();
}

int TPdfFile::Pages() {
    return WithQpdf("not a PDF that can be read", [&] { return static_cast<int>(FDocument->getAllPages().size()); });
}

void TPdfFile::TakePdfAIdentity(TPdfFile& source) {
    WithQpdf("cannot copy the PDF/A identification", [&] {
        if (FPdfA || !IsPdfA(source.Document())) return;
        CopyPdfAIdentity(*FDocument, source.Document());
        FMinimumVersion = source.Document().getPDFVersion();
        FPdfA = true;
    });
}

std::string TPdfFile::Write(const TPdfFinish& finish) {
    return WithQpdf("cannot write the PDF", [&] {
        if (finish.Rotation) RotatePages(*FDocument, *finish.Rotation);
        if (finish.Flatten) FlattenAnnotations(*FDocument);
        if (finish.Mark) DrawTextMark(*FDocument, *finish.Mark);
        if (finish.Outline) WriteOutline(*FDocument, *finish.Outline);
        if (finish.ImageQuality) RecompressImages(*FDocument, *finish.ImageQuality);
        AttachFiles(*FDocument, finish.Attachments);
        ApplyMetadata(*FDocument, finish.Metadata, finish.PdfAConformance);
        QPDFWriter writer(*FDocument);
        writer.setOutputMemory();
        if (!FMinimumVersion.empty()) writer.setMinimumPDFVersion(FMinimumVersion);
        if (finish.Protection) Protect(writer, *finish.Protection);
        writer.setLinearization(finish.Linearize);
        writer.write();
        const auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    });
}

}  // namespace kestrovane::finishing
