#include "PdfFile.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <memory>

namespace kestrovane {

namespace {

// The part's outline entry: its title, its first page, and the part's own outline below it,
// shown closed.
QPDFObjectHandle OutlineEntry(QPDF& merged, QPDF& part, const std::string& title, QPDFObjectHandle firstPage,
                              QPDFObjectHandle parent) {
    QPDFObjectHandle entry = merged.makeIndirectObject(QPDFObjectHandle::newDictionary());
    entry.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
    entry.replaceKey("/Parent", parent);
    QPDFObjectHandle destination = QPDFObjectHandle::newArray();
    destination.appendItem(firstPage);
    destination.appendItem(QPDFObjectHandle::newName("/Fit"));
    entry.replaceKey("/Dest", destination);
    QPDFObjectHandle own = part.getRoot().getKey("/Outlines");
    if (!own.isDictionary() || !own.getKey("/First").isDictionary()) return entry;
    // Copied through the merged file's page map, so the part's destinations lead to its pages there.
    QPDFObjectHandle first = merged.copyForeignObject(own.getKey("/First"));
    int children = 0;
    QPDFObjectHandle last = first;
    for (QPDFObjectHandle child = first; child.isDictionary(); child = child.getKey("/Next")) {
        child.replaceKey("/Parent", entry);
        last = child;
        ++children;
    }
    entry.replaceKey("/First", first);
    entry.replaceKey("/Last", last);
    entry.replaceKey("/Count", QPDFObjectHandle::newInteger(-children));
    return entry;
}

}  // namespace

std::string MergePdfs(const std::vector<TPdfPart>& parts, const TPdfFinish& finish) {
    finishing::TPdfFile merged;
    std::vector<std::unique_ptr<finishing::TPdfFile>> sources;
    return finishing::WithQpdf("cannot merge the PDFs", [&] {
        QPDF& target = merged.Document();
        QPDFPageDocumentHelper pages(target);
        QPDFObjectHandle outlines = target.makeIndirectObject(QPDFObjectHandle::newDictionary());
        outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
        QPDFObjectHandle previous;
        int entries = 0;
        for (const TPdfPart& part : parts) {
            QPDF& source = sources.emplace_back(std::make_unique<finishing::TPdfFile>(part.Pdf))->Document();
            const std::vector<QPDFObjectHandle> sourcePages = source.getAllPages();
            if (sourcePages.empty()) continue;
            merged.TakePdfAIdentity(*sources.back());
            for (const QPDFObjectHandle& page : sourcePages) pages.addPage(page, false);
            // The copy of the part's first page: addPage copied it, copyForeignObject finds that copy.
            QPDFObjectHandle entry =
                OutlineEntry(target, source, part.Title, target.copyForeignObject(sourcePages.front()), outlines);
            if (previous.isInitialized()) {
                previous.replaceKey("/Next", entry);
                entry.replaceKey("/Prev", previous);
            } else {
                outlines.replaceKey("/First", entry);
            }
            previous = entry;
            ++entries;
        }
        if (entries > 0) {
            outlines.replaceKey("/Last", previous);
            outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(entries));
            target.getRoot().replaceKey("/Outlines", outlines);
            target.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
        }
        return merged.Write(finish);
    });
}

}  // namespace kestrovane
