#include "RtfWriter.h"

#include <kestrovane/Streams.h>

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrovane::demo {

namespace {

// The character properties that the writer carries, as RTF states them.
struct TRunFormat {
    int Font = 0;         // \fN, index into the font table
    int HalfPoints = 24;  // \fsN; 24 (12 points) is RTF's own default
    int Colour = 0;       // \cfN, index into the colour table; 0 is the reader's automatic colour
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
};

int HalfPointsOf(const QFont& font) {
    double points = font.pointSizeF();
    if (points <= 0 && font.pixelSize() > 0) points = font.pixelSize() * 72.0 / 96.0;
    if (points <= 0) return 24;
    return static_cast<int>(std::lround(points * 2));
}

// Text of a run or of a font name, 7-bit, with RTF's escapes.
void AppendText(std::string& out, const QString& text) {
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        switch (c) {
        case u'\\': out += "\\\\"; continue;
        case u'{': out += "\\{"; continue;
        case u'}': out += "\\}"; continue;
        case u'\t': out += "\\tab "; continue;
        case QChar::LineSeparator: out += "\\line "; continue;
        case QChar::ObjectReplacementCharacter: continue;  // an image or other object: not written
        default: break;
        }
        if (c < 0x20) continue;  // other control characters have no place in RTF text
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // \uN takes a signed 16-bit number; the '?' after it is the one fallback
            // character (\uc1) that readers without Unicode show instead.
            out += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
        }
    }
}

class TWriter {
public:
    explicit TWriter(const QTextDocument& document) : FDocument(document), FBase(document.defaultFont()) {
        FFonts.push_back(FBase.family());
    }

    std::string Write() {
        // First pass: the font and colour tables, which RTF wants before any text.
        for (QTextBlock block = FDocument.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (const QTextFragment fragment = it.fragment(); fragment.isValid()) FormatOf(fragment.charFormat());

        std::string body;
        TRunFormat state;
        bool firstBlock = true;
        for (QTextBlock block = FDocument.begin(); block.isValid(); block = block.next()) {
            if (!firstBlock) body += "\\par\n";
            firstBlock = false;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.isValid()) continue;
                const TRunFormat format = FormatOf(fragment.charFormat());
                AppendChanges(body, state, format);
                state = format;
                AppendText(body, fragment.text());
            }
        }

        std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1";
        out += "{\\fonttbl";
        for (std::size_t i = 0; i < FFonts.size(); ++i) {
            out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
            AppendText(out, FFonts[i]);
            out += ";}";
        }
        out += "}";
        if (!FColours.empty()) {
            out += "{\\colortbl ;";
            for (const QRgb colour : FColours)
                out += "\\red" + std::to_string(qRed(colour)) + "\\green" + std::to_string(qGreen(colour)) + "\\blue" +
                       std::to_string(qBlue(colour)) + ";";
            out += "}";
        }
        out += "\n\\pard\\plain ";
        out += body;
        out += "}";
        return out;
    }

private:
    TRunFormat FormatOf(const QTextCharFormat& format) {
        const QFont font = format.font().resolve(FBase);
        TRunFormat run;
        run.Font = IndexOf(FFonts, font.family());
        run.HalfPoints = HalfPointsOf(font);
        if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
            run.Colour = IndexOf(FColours, format.foreground().color().rgb() | 0xFF000000u) + 1;
        run.Bold = font.bold();
        run.Italic = font.italic();
        run.Underline = font.underline() || format.underlineStyle() != QTextCharFormat::NoUnderline;
        return run;
    }

    template <class T>
    static int IndexOf(std::vector<T>& list, const T& value) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i] == value) return static_cast<int>(i);
        list.push_back(value);
        return static_cast<int>(list.size() - 1);
    }

    static void AppendChanges(std::string& out, const TRunFormat& from, const TRunFormat& to) {
        std::string words;
        if (to.Font != from.Font) words += "\\f" + std::to_string(to.Font);
        if (to.HalfPoints != from.HalfPoints) words += "\\fs" + std::to_string(to.HalfPoints);
        if (to.Colour != from.Colour) words += "\\cf" + std::to_string(to.Colour);
        if (to.Bold != from.Bold) words += to.Bold ? "\\b" : "\\b0";
        if (to.Italic != from.Italic) words += to.Italic ? "\\i" : "\\i0";
        if (to.Underline != from.Underline) words += to.Underline ? "\\ul" : "\\ulnone";
        // The blank ends the last control word and is not part of the text.
        if (!words.empty()) out += words + " ";
    }

    const QTextDocument& FDocument;
    const QFont FBase;
    std::vector<QString> FFonts;
    std::vector<QRgb> FColours;
};

}  // namespace

std::string RtfFromDocument(const QTextDocument& document) { return TWriter(document).Write(); }

void SaveDocumentAsRtf(const QTextDocument& document, TStream& stream) {
    const std::string rtf = RtfFromDocument(document);
    stream.Write(rtf.data(), rtf.size());
}

}  // namespace kestrovane::demo
