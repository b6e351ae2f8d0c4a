#include "Metadata.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <kestrovane/Errors.h>

#include <algorithm>
#include <cstring>
#include <regex>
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

// The text of an XMP property, as an element (the first item of a list) or as an attribute.
std::optional<std::string> XmpValue(const std::string& xmp, const std::string& element) {
    std::smatch m;
    const std::regex asElement("<" + element + "(?:\\s[^>]*)?>([\\s\\S]*?)</" + element + ">");
    if (std::regex_search(xmp, m, asElement)) {
        static const std::regex KItem("<rdf:li[^>]*>([\\s\\S]*?)</rdf:li>");
        std::string value = m[1].str();
        if (std::smatch item; std::regex_search(value, item, KItem)) value = item[1].str();
        return XmlUnescaped(value);
    }
    if (std::regex_search(xmp, m, std::regex("\\s" + element + "=\"([^\"]*)\""))) return XmlUnescaped(m[1].str());
    return std::nullopt;
}

std::string InfoText(QPDFObjectHandle value) {
    if (value.isString()) return value.getUTF8Value();
    if (value.isName()) return value.getName().substr(1);
    return value.unparseResolved();
}

}  // namespace

std::string IsoDate(const std::string& pdfDate) {
    // Writers differ after the Z: nothing, a quote, or 00'00'.
    static const std::regex KPdfDate(
        R"(D:(\d{4})(\d{2})?(\d{2})?(?:(\d{2})(\d{2})?(\d{2})?)?(?:(Z)(?:00'?00)?'?|([+-])(\d{2})'?(\d{2})?'?)?)");
    std::smatch m;
    if (!std::regex_match(pdfDate, m, KPdfDate)) return pdfDate;
    const auto part = [&](int i, const char* otherwise) { return m[i].matched ? m[i].str() : std::string(otherwise); };
    std::string iso = m[1].str() + "-" + part(2, "01") + "-" + part(3, "01");
    if (!m[4].matched) return iso;
    iso += "T" + m[4].str() + ":" + part(5, "00") + ":" + part(6, "00");
    if (m[7].matched) iso += "Z";
    else if (m[8].matched) iso += m[8].str() + m[9].str() + ":" + part(10, "00");
    return iso;
}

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

// D:YYYYMMDDHHmmSSOHH'mm', as the document information writes dates.
std::string PdfDate(const std::string& iso) {
    // 2026-01-31, 2026-01-31T09:30, 2026-01-31T09:30:15, with Z or +01:00 after the time.
    static const std::regex KIsoDate(
        R"((\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}))?(Z|([+-])(\d{2}):(\d{2}))?)?)");
    std::smatch m;
    if (!std::regex_match(iso, m, KIsoDate))
        throw EKestrovane("bad date '" + iso + "' (ISO 8601, such as 2026-01-31T09:30:00+01:00)");
    std::string date = "D:" + m[1].str() + m[2].str() + m[3].str();
    if (!m[4].matched) return date;
    date += m[4].str() + m[5].str() + (m[6].matched ? m[6].str() : "00");
    if (m[7].str() == "Z") date += "Z";
    else if (m[8].matched) date += m[8].str() + m[9].str() + "'" + m[10].str() + "'";
    return date;
}

std::string XmpWithMetadata(const std::string& xmp, const TPdfMetadata& metadata) {
    const std::size_t end = xmp.rfind("</rdf:RDF>");
    if (end == std::string::npos) return xmp;
    std::string before = xmp.substr(0, end);
    std::string added;
    for (const TXmpProperty& property : Properties()) {
        if (!(metadata.*property.Value)) continue;
        const std::string element = property.Element;
        // As an element, empty or not, or as an attribute of its description.
        const std::regex old("<" + element + "(\\s[^>]*)?/>|<" + element + "[\\s>][\\s\\S]*?</" + element +
                             ">|\\s" + element + "=\"[^\"]*\"");
        before = std::regex_replace(before, old, "");
        added += "<" + element + ">" + property.Open + XmlText(*(metadata.*property.Value)) + property.Close + "</" + element + ">";
    }
    if (added.empty()) return xmp;
    return before +
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">" +
           added + "</rdf:Description>\n" + xmp.substr(end);
}

std::string XmpWithConformance(const std::string& xmp, char conformance) {
    static const std::regex KElement("(<pdfaid:conformance>)[^<]*(</pdfaid:conformance>)");
    static const std::regex KAttribute("(pdfaid:conformance=\")[^\"]*(\")");
    const std::string level(1, conformance);
    return std::regex_replace(std::regex_replace(xmp, KElement, "$1" + level + "$2"), KAttribute, "$1" + level + "$2");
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

namespace kestrovane {

void CheckPdfMetadataDate(const std::string& date) {
    finishing::PdfDate(date);
}

}  // namespace kestrovane
