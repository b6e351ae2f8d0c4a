#include "Metadata.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <kestrovane/Errors.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace kestrovane::finishing {

namespace {

std::string XmlText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// How the document information writes a value: as text, as a PDF date, or as a name.
enum class TInfoKind { Text, Date, Name };

// An XMP property and how its value is written: a language alternative, an ordered list, or text.
struct TXmpProperty {
    std::optional<std::string> TPdfMetadata::* Value;
    const char* Info;  // its key in the Info dictionary
    const char* Element;
    const char* Open;
    const char* Close;
    TInfoKind Kind = TInfoKind::Text;
};

const std::vector<TXmpProperty>& Properties() {
    constexpr const char* KAltOpen = "<rdf:Alt><rdf:li xml:lang=\"x-default\">";
    constexpr const char* KAltClose = "</rdf:li></rdf:Alt>";
    static const std::vector<TXmpProperty> KProperties = {
        {&TPdfMetadata::Title, "/Title", "dc:title", KAltOpen, KAltClose},
        {&TPdfMetadata::Author, "/Author", "dc:creator", "<rdf:Seq><rdf:li>", "</rdf:li></rdf:Seq>"},
        {&TPdfMetadata::Subject, "/Subject", "dc:description", KAltOpen, KAltClose},
        {&TPdfMetadata::Keywords, "/Keywords", "pdf:Keywords", "", ""},
        {&TPdfMetadata::Creator, "/Creator", "xmp:CreatorTool", "", ""},
        {&TPdfMetadata::Producer, "/Producer", "pdf:Producer", "", ""},
        {&TPdfMetadata::CreationDate, "/CreationDate", "xmp:CreateDate", "", "", TInfoKind::Date},
        {&TPdfMetadata::ModDate, "/ModDate", "xmp:ModifyDate", "", "", TInfoKind::Date},
        {&TPdfMetadata::Trapped, "/Trapped", "pdf:Trapped", "", "", TInfoKind::Name},
    };
    return KProperties;
}

void SetInfo(QPDF& document, const TPdfMetadata& metadata) {
    QPDFObjectHandle trailer = document.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    for (const TXmpProperty& property : Properties()) {
        if (!(metadata.*property.Value)) continue;
        const std::string& value = *(metadata.*property.Value);
        info.replaceKey(property.Info, property.Kind == TInfoKind::Name   ? QPDFObjectHandle::newName("/" + value)
                                       : property.Kind == TInfoKind::Date ? QPDFObjectHandle::newString(PdfDate(value))
                                                                          : QPDFObjectHandle::newUnicodeString(value));
    }
    for (const auto& [key, value] : metadata.Custom) info.replaceKey("/" + key, QPDFObjectHandle::newUnicodeString(value));
}

std::string XmlUnescaped(std::string text) {
    static const std::pair<const char*, const char*> KEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : KEntities)
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), character);
    return text;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a property stands in an XMP packet: the whole of it, and its value's text, which an
// empty element lacks.
struct TXmpSpan {
    std::size_t Begin = 0;
    std::size_t End = 0;
    std::size_t ValueBegin = 0;
    std::size_t ValueEnd = 0;
    bool Empty = false;
    bool Attribute = false;
};

// The occurrences of a property in a packet, in their order: as an element (<name>...</name>, or
// <name .../>) or as an attribute of a description (name="..."). A packet is a document's, of
// any length: the scan goes forward only, each search starting where the last one ended.
class TPropertyScan {
public:
    TPropertyScan(std::string_view xmp, std::string_view name)
        : FXmp(xmp), FOpen("<" + std::string(name)), FClose("</" + std::string(name) + ">"),
          FAttribute(std::string(name) + "=\""), FElement(xmp.find(FOpen)), FAssigned(xmp.find(FAttribute)) {}

    std::optional<TXmpSpan> Next() {
        constexpr std::size_t KNone = std::string_view::npos;
        while (FElement != KNone || FAssigned != KNone) {
            std::optional<TXmpSpan> span;
            if (FAssigned != KNone && (FElement == KNone || FAssigned < FElement)) {
                span = AttributeAt(FAssigned);
                if (!span) FAssigned = FAssigned == KNone ? KNone : FXmp.find(FAttribute, FAssigned + 1);
            } else {
                span = ElementAt(FElement);
                if (!span) FElement = FElement == KNone ? KNone : FXmp.find(FOpen, FElement + 1);
            }
            if (!span) continue;
            if (FElement != KNone && FElement < span->End) FElement = FXmp.find(FOpen, span->End);
            if (FAssigned != KNone && FAssigned < span->End) FAssigned = FXmp.find(FAttribute, span->End);
            return span;
        }
        return std::nullopt;
    }

private:
    // None when it is not one here; at's search ends when none can come after.
    std::optional<TXmpSpan> AttributeAt(std::size_t& at) const {
        if (at == 0 || !IsXmlSpace(FXmp[at - 1])) return std::nullopt;
        const std::size_t value = at + FAttribute.size();
        const std::size_t quote = FXmp.find('"', value);
        if (quote == std::string_view::npos) {
            at = std::string_view::npos;
            return std::nullopt;
        }
        return TXmpSpan{at - 1, quote + 1, value, quote, false, true};
    }

    std::optional<TXmpSpan> ElementAt(std::size_t& at) {
        const std::size_t after = at + FOpen.size();
        const char next = after < FXmp.size() ? FXmp[after] : '\0';
        if (next != '>' && next != '/' && !IsXmlSpace(next)) return std::nullopt;  // a longer name
        // Occurrences within one tag share its end.
        if (FTagEnd < after) FTagEnd = FXmp.find('>', after);
        const std::size_t tagEnd = FTagEnd;
        if (tagEnd == std::string_view::npos) {
            at = std::string_view::npos;
            return std::nullopt;
        }
        if (FXmp[tagEnd - 1] == '/') return TXmpSpan{at, tagEnd + 1, 0, 0, true, false};
        const std::size_t closing = FUnclosed ? std::string_view::npos : FXmp.find(FClose, tagEnd + 1);
        if (closing == std::string_view::npos) {
            // Nor after any later one; empty elements may still come.
            FUnclosed = true;
            return std::nullopt;
        }
        return TXmpSpan{at, closing + FClose.size(), tagEnd + 1, closing, false, false};
    }

    std::string_view FXmp;
    const std::string FOpen;
    const std::string FClose;
    const std::string FAttribute;
    std::size_t FElement;
    std::size_t FAssigned;
    std::size_t FTagEnd = 0;  // the first '>' after the last element's name
    bool FUnclosed = false;
};

std::string_view ValueOf(std::string_view xmp, const TXmpSpan& span) {
    return xmp.substr(span.ValueBegin, span.ValueEnd - span.ValueBegin);
}

// The text of an XMP property, as an element (the first item of a list) or as an attribute.
std::optional<std::string> XmpValue(std::string_view xmp, std::string_view name) {
    std::optional<std::string_view> attribute;
    TPropertyScan scan(xmp, name);
    for (std::optional<TXmpSpan> span = scan.Next(); span; span = scan.Next()) {
        if (span->Empty) continue;
        std::string_view value = ValueOf(xmp, *span);
        if (span->Attribute) {
            if (!attribute) attribute = value;
            continue;
        }
        // The first item of a list.
        if (const std::size_t item = value.find("<rdf:li"); item != std::string_view::npos)
            if (const std::size_t start = value.find('>', item); start != std::string_view::npos)
                if (const std::size_t end = value.find("</rdf:li>", start); end != std::string_view::npos)
                    value = value.substr(start + 1, end - start - 1);
        return XmlUnescaped(std::string(value));
    }
    if (attribute) return XmlUnescaped(std::string(*attribute));
    return std::nullopt;
}

std::string InfoText(QPDFObjectHandle value) {
    if (value.isString()) return value.getUTF8Value();
    if (value.isName()) return value.getName().substr(1);
    return value.unparseResolved();
}

}  // namespace

TPdfMetadata ReadMetadata(QPDF& document) {
    TPdfMetadata metadata;
    const std::vector<TXmpProperty>& properties = Properties();
    std::vector<std::pair<std::string, std::string>> entries;
    if (QPDFObjectHandle info = document.getTrailer().getKey("/Info"); info.isDictionary())
        for (const std::string& key : info.getKeys()) entries.emplace_back(key, InfoText(info.getKey(key)));
    for (auto& [key, value] : entries) {
        const auto standard = std::find_if(properties.begin(), properties.end(),
                                           [&](const TXmpProperty& p) { return key == p.Info; });
        if (standard == properties.end()) {
            metadata.Custom.emplace_back(key.substr(1), std::move(value));
            continue;
        }
        metadata.*(standard->Value) = standard->Kind == TInfoKind::Date ? IsoDate(value) : value;
    }
    QPDFObjectHandle xmp = document.getRoot().getKey("/Metadata");
    if (!xmp.isStream()) return metadata;
    const auto data = xmp.getStreamData(qpdf_dl_all);
    const std::string packet(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    for (const TXmpProperty& property : properties) {
        std::optional<std::string>& field = metadata.*property.Value;
        if (!field) field = XmpValue(packet, property.Element);
    }
    return metadata;
}

std::string XmpWithMetadata(const std::string& xmp, const TPdfMetadata& metadata) {
    const std::size_t end = xmp.rfind("</rdf:RDF>");
    if (end == std::string::npos) return xmp;
    std::string before = xmp.substr(0, end);
    std::string added;
    for (const TXmpProperty& property : Properties()) {
        if (!(metadata.*property.Value)) continue;
        // As an element, empty or not, or as an attribute of its description.
        std::string kept;
        std::size_t from = 0;
        TPropertyScan scan(before, property.Element);
        for (std::optional<TXmpSpan> span = scan.Next(); span; span = scan.Next()) {
            kept.append(before, from, span->Begin - from);
            from = span->End;
        }
        before = kept.append(before, from);
        added += "<" + std::string(property.Element) + ">" + property.Open + XmlText(*(metadata.*property.Value)) +
                 property.Close + "</" + property.Element + ">";
    }
    if (added.empty()) return xmp;
    return before +
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">" +
           added + "</rdf:Description>\n" + xmp.substr(end);
}

std::string XmpWithConformance(const std::string& xmp, char conformance) {
    std::string named;
    std::size_t from = 0;
    TPropertyScan scan(xmp, "pdfaid:conformance");
    for (std::optional<TXmpSpan> span = scan.Next(); span; span = scan.Next()) {
        if (span->Empty || ValueOf(xmp, *span).find('<') != std::string_view::npos) continue;
        named.append(xmp, from, span->ValueBegin - from) += conformance;
        from = span->ValueEnd;
    }
    return named.append(xmp, from);
}

void ApplyMetadata(QPDF& document, const TPdfMetadata& metadata, std::optional<char> pdfaConformance) {
    if (metadata.Empty() && !pdfaConformance) return;
    if (!metadata.Empty()) SetInfo(document, metadata);
    QPDFObjectHandle xmp = document.getRoot().getKey("/Metadata");
    if (!xmp.isStream()) return;
    const auto data = xmp.getStreamData(qpdf_dl_all);
    std::string packet = XmpWithMetadata(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), metadata);
    if (pdfaConformance) packet = XmpWithConformance(packet, *pdfaConformance);
    // Unfiltered, as PDF/A-1 wants its metadata.
    xmp.replaceStreamData(packet, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

}  // namespace kestrovane::finishing
