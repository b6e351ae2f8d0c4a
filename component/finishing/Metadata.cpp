#include "Metadata.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <kestrovane/Errors.h>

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
    const std::optional<std::string>& Value;
    const char* Info;  // its key in the Info dictionary
    const char* Element;
    const char* Open;
    const char* Close;
    TInfoKind Kind = TInfoKind::Text;
};

std::vector<TXmpProperty> Properties(const TPdfMetadata& metadata) {
    constexpr const char* KAltOpen = "<rdf:Alt><rdf:li xml:lang=\"x-default\">";
    constexpr const char* KAltClose = "</rdf:li></rdf:Alt>";
    return {
        {metadata.Title, "/Title", "dc:title", KAltOpen, KAltClose},
        {metadata.Author, "/Author", "dc:creator", "<rdf:Seq><rdf:li>", "</rdf:li></rdf:Seq>"},
        {metadata.Subject, "/Subject", "dc:description", KAltOpen, KAltClose},
        {metadata.Keywords, "/Keywords", "pdf:Keywords", "", ""},
        {metadata.Creator, "/Creator", "xmp:CreatorTool", "", ""},
        {metadata.Producer, "/Producer", "pdf:Producer", "", ""},
        {metadata.CreationDate, "/CreationDate", "xmp:CreateDate", "", "", TInfoKind::Date},
        {metadata.ModDate, "/ModDate", "xmp:ModifyDate", "", "", TInfoKind::Date},
        {metadata.Trapped, "/Trapped", "pdf:Trapped", "", "", TInfoKind::Name},
    };
}

void SetInfo(QPDF& document, const std::vector<TXmpProperty>& properties,
             const std::vector<std::pair<std::string, std::string>>& custom) {
    QPDFObjectHandle trailer = document.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    for (const TXmpProperty& property : properties) {
        if (!property.Value) continue;
        const std::string& value = *property.Value;
        info.replaceKey(property.Info, property.Kind == TInfoKind::Name   ? QPDFObjectHandle::newName("/" + value)
                                       : property.Kind == TInfoKind::Date ? QPDFObjectHandle::newString(PdfDate(value))
                                                                          : QPDFObjectHandle::newUnicodeString(value));
    }
    for (const auto& [key, value] : custom) info.replaceKey("/" + key, QPDFObjectHandle::newUnicodeString(value));
}

}  // namespace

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
    for (const TXmpProperty& property : Properties(metadata)) {
        if (!property.Value) continue;
        const std::string element = property.Element;
        // As an element, empty or not, or as an attribute of its description.
        const std::regex old("<" + element + "(\\s[^>]*)?/>|<" + element + "[\\s>][\\s\\S]*?</" + element +
                             ">|\\s" + element + "=\"[^\"]*\"");
        before = std::regex_replace(before, old, "");
        added += "<" + element + ">" + property.Open + XmlText(*property.Value) + property.Close + "</" + element + ">";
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
    if (!metadata.Empty()) SetInfo(document, Properties(metadata), metadata.Custom);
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
