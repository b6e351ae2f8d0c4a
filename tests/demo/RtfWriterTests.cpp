// The RTF writer on its own: a table of documents and the RTF written for them, the rich edit
// of the window, and one round trip through the real office server.
#include "DemoFixture.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "RtfWriter.h"

#include <kestrovane/Kestrovane.h>

#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

// Builds a document at its cursor.
using TBuilder = void (*)(QTextCursor&);
Q_DECLARE_METATYPE(TBuilder)

namespace kestrovane::test {

using namespace kestrovane::harness;

namespace {

const QString KHeader = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset0 Liberation Sans;}}");

QTextCharFormat Plain() { return QTextCharFormat(); }
QTextCharFormat Coloured(const QColor& colour) {
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

std::string Rtf(TBuilder build) {
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("Liberation Sans"), 8));
    QTextCursor cursor(&document);
    build(cursor);
    return demo::RtfFromDocument(document);
}

}  // namespace

class TRtfWriterTests : public QObject {
    Q_OBJECT

private slots:
    void documents_data() {
        QTest::addColumn<TBuilder>("build");
        QTest::addColumn<QString>("rtf");

        QTest::newRow("empty") << TBuilder([](QTextCursor&) {}) << KHeader + "\n\\pard\\plain }";
        QTest::newRow("one word") << TBuilder([](QTextCursor& c) { c.insertText("Bonjour"); })
                                  << KHeader + "\n\\pard\\plain \\fs16 Bonjour}";
        QTest::newRow("escapes") << TBuilder([](QTextCursor& c) { c.insertText("a\\b{c}d"); })
                                 << KHeader + "\n\\pard\\plain \\fs16 a\\\\b\\{c\\}d}";
        QTest::newRow("non-ASCII") << TBuilder([](QTextCursor& c) { c.insertText(QString::fromUtf8("été € 😀")); })
                                   << KHeader + "\n\\pard\\plain \\fs16 \\u233?t\\u233? \\u8364? \\u-10179?\\u-8704?}";
        QTest::newRow("paragraphs") << TBuilder([](QTextCursor& c) {
            c.insertText("un");
            c.insertBlock();
            c.insertText("deux");
            c.insertBlock();
        }) << KHeader + "\n\\pard\\plain \\fs16 un\\par\ndeux\\par\n}";
        QTest::newRow("tab and line break") << TBuilder([](QTextCursor& c) {
            c.insertText(QStringLiteral("a\tb") + QChar(QChar::LineSeparator) + "c");
        }) << KHeader + "\n\\pard\\plain \\fs16 a\\tab b\\line c}";
        QTest::newRow("colours") << TBuilder([](QTextCursor& c) {
            c.insertText("noir", Plain());
            c.insertBlock();
            c.insertText("rouge", Coloured(QColor(255, 0, 0)));
            c.insertBlock();
            c.insertText("bleu", Coloured(QColor(0, 0, 255)));
            c.insertText("encore", Coloured(QColor(255, 0, 0)));
            c.insertText("fin", Plain());
        }) << KHeader + "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                        "\n\\pard\\plain \\fs16 noir\\par\n\\cf1 rouge\\par\n\\cf2 bleu\\cf1 encore\\cf0 fin}";
        QTest::newRow("bold italic underline") << TBuilder([](QTextCursor& c) {
            QTextCharFormat bold, boldItalic, underline;
            bold.setFontWeight(QFont::Bold);
            boldItalic.setFontWeight(QFont::Bold);
            boldItalic.setFontItalic(true);
            underline.setFontUnderline(true);
            c.insertText("a", Plain());
            c.insertText("b", bold);
            c.insertText("c", boldItalic);
            c.insertText("d", underline);
            c.insertText("e", Plain());
        }) << KHeader + "\n\\pard\\plain \\fs16 a\\b b\\i c\\b0\\i0\\ul d\\ulnone e}";
        QTest::newRow("font sizes") << TBuilder([](QTextCursor& c) {
            QTextCharFormat ten, tenAndAHalf, big;
            ten.setFontPointSize(10);
            tenAndAHalf.setFontPointSize(10.5);
            big.setFontPointSize(24);
            c.insertText("a", ten);
            c.insertText("b", tenAndAHalf);
            c.insertText("c", big);
            c.insertText("d", Plain());
        }) << KHeader + "\n\\pard\\plain \\fs20 a\\fs21 b\\fs48 c\\fs16 d}";
        QTest::newRow("font families") << TBuilder([](QTextCursor& c) {
            QTextCharFormat serif;
            serif.setFontFamilies({QStringLiteral("DejaVu Serif")});
            c.insertText("a", Plain());
            c.insertText("b", serif);
            c.insertText("c", Plain());
        }) << "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset0 Liberation Sans;}"
              "{\\f1\\fnil\\fcharset0 DejaVu Serif;}}\n\\pard\\plain \\fs16 a\\f1 b\\f0 c}";
    }

    void documents() {
        QFETCH(TBuilder, build);
        QFETCH(QString, rtf);
        QCOMPARE(QString::fromStdString(Rtf(build)), rtf);
    }

    void savesAtTheStreamPosition() {
        QTextDocument document;
        document.setDefaultFont(QFont(QStringLiteral("Liberation Sans"), 8));
        document.setPlainText(QStringLiteral("x"));
        TMemoryStream stream(std::string_view("prefix"));
        stream.SetPosition(stream.GetSize());
        demo::SaveDocumentAsRtf(document, stream);
        const std::string written(stream.Bytes().begin(), stream.Bytes().end());
        QCOMPARE(QString::fromStdString(written), "prefix" + KHeader + "\n\\pard\\plain \\fs16 x}");
        QCOMPARE(stream.GetPosition(), stream.GetSize());
    }

    void richEditOfTheWindow() {
        TRecordedForm form;
        const QString rtf = QString::fromStdString(demo::RtfFromDocument(*Control<QTextEdit>(*form.Form, "RichEdit1").document()));
        QVERIFY2(rtf.contains("{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"), qPrintable(rtf));
        QVERIFY2(rtf.contains("\\fs16 Cette ligne de texte est en noir.\\par\n"
                              "\\cf1 Cette ligne de texte est en rouge.\\par\n"
                              "\\cf2 Cette ligne de texte est en bleu.}"),
                 qPrintable(rtf));
    }

    void roundTripThroughTheServer() {
        QTextDocument document;
        document.setDefaultFont(QFont(QStringLiteral("Liberation Sans"), 11));
        QTextCursor cursor(&document);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText(QString::fromUtf8("Aller-retour RTF : {accolades} \\ barre, été à Noël, 20 €"));
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("Deuxième paragraphe "), Plain());
        cursor.insertText(QStringLiteral("en gras"), bold);

        TMemoryStream rtf;
        demo::SaveDocumentAsRtf(document, rtf);  // handed over at its end, as the window does
        const std::string pdf = ScratchDirectory() + "/round-trip.pdf";
        {
            TKestrovane bridge(Office().Host(), Office().Port());
            bridge.LoadFromStream(rtf);
            TFileStream output(pdf, TFileStream::TMode::Create);
            bridge.ExportPDFThroughClientStream(output);
        }
        const QString text = QString::fromStdString(PdfText(pdf));
        QVERIFY2(text.contains(QString::fromUtf8("Aller-retour RTF : {accolades} \\ barre, été à Noël, 20 €")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Deuxième paragraphe en gras")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("rtf1")), qPrintable(text));
    }
};

int RunRtfWriterTests(int argc, char** argv) {
    TRtfWriterTests tests;
    return QTest::qExec(&tests, argc, argv);
}

}  // namespace kestrovane::test

#include "RtfWriterTests.moc"
