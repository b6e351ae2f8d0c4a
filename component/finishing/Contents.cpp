#include "Contents.h"

#include "Metadata.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace kestrovane::finishing {

namespace {

std::string StreamText(QPDFObjectHandle stream) {
    const auto data = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

}  // namespace

void FlattenAnnotations(QPDF& document) {
    // Fields that the office left for the reader to draw get their appearance first, or they would vanish.
    QPDFAcroFormDocumentHelper(document).generateAppearancesIfNeeded();
    QPDFPageDocumentHelper(document).flattenAnnotations();
}

void AttachFiles(QPDF& document, const std::vector<TPdfAttachment>& attachments) {
    if (attachments.empty()) return;
    QPDFEmbeddedFileDocumentHelper files(document);
    for (const TPdfAttachment& attachment : attachments) {
        QPDFEFStreamObjectHelper stream = QPDFEFStreamObjectHelper::createEFStream(document, attachment.Data);
        if (!attachment.MimeType.empty()) stream.setSubtype(attachment.MimeType);
        QPDFFileSpecObjectHelper spec = QPDFFileSpecObjectHelper::createFileSpec(document, attachment.Name, stream);
        if (!attachment.Relationship.empty()) {
            QPDFObjectHandle dictionary = spec.getObjectHandle();
            dictionary.replaceKey("/AFRelationship", QPDFObjectHandle::newName("/" + attachment.Relationship));
            QPDFObjectHandle root = document.getRoot();
            if (!root.getKey("/AF").isArray()) root.replaceKey("/AF", QPDFObjectHandle::newArray());
            root.getKey("/AF").appendItem(dictionary);
        }
        files.replaceEmbeddedFile(attachment.Name, spec);
    }
}

bool IsPdfA(QPDF& document) {
    QPDFObjectHandle xmp = document.getRoot().getKey("/Metadata");
    return xmp.isStream() && StreamText(xmp).find("pdfaid:part") != std::string::npos;
}

void CopyPdfAIdentity(QPDF& target, QPDF& source) {
    // QPDF copies indirect objects only.
    const auto copy = [&](QPDFObjectHandle value) {
        return target.copyForeignObject(value.isIndirect() ? value : source.makeIndirectObject(value));
    };
    QPDFObjectHandle root = target.getRoot();
    for (const char* key : {"/OutputIntents", "/Metadata"})
        if (QPDFObjectHandle value = source.getRoot().getKey(key); !value.isNull()) root.replaceKey(key, copy(value));
    if (QPDFObjectHandle lang = source.getRoot().getKey("/Lang"); lang.isString())
        root.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(lang.getUTF8Value()));
    if (QPDFObjectHandle info = source.getTrailer().getKey("/Info"); info.isDictionary())
        target.getTrailer().replaceKey("/Info", copy(info));
    // The copied XMP is rewritten unfiltered, as PDF/A-1 wants it.
    QPDFObjectHandle xmp = root.getKey("/Metadata");
    xmp.replaceStreamData(XmpWithConformance(StreamText(xmp), 'B'), QPDFObjectHandle::newNull(),
                          QPDFObjectHandle::newNull());
}

}  // namespace kestrovane::finishing
