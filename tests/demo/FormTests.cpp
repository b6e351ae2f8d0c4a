// The window as the form description and FormCreate leave it: controls, geometry, texts, tab
// order, page order; the instruction label as the address is typed; the file dialog.
#include "DemoFixture.h"
#include "Files.h"
#include "OfficeEnvironment.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

namespace kestrovane::test {

using namespace kestrovane::harness;

namespace {

const QString KEnglishInstruction =
    QStringLiteral("start office with the command : soffice  -accept=\"socket,host=127.0.0.1,port=8100;urp;\"");

const QStringList KAboutLines = {
    QStringLiteral("Kestrovane est un composant qui permet à un programme de dialoguer avec un serveur OpenOffice ou LibreOffice distant."),
    QString(),
    QStringLiteral("Cette démonstration montre la possiblité de convertir un texte ou un document au format PDF via un serveur Office distant ou non."),
    QString(),
    QStringLiteral("Vous devez indiquer l'adresse IP de la machine sur laquelle se trouve OpenOffice et lancer sur celle-ci Office avec la commande suivante :"),
    QString(),
    QStringLiteral("soffice -accept=\"socket,host=<ip>,port=8100;urp;\""),
    QString(),
    QStringLiteral("où <ip> est l'adresse IP de la machine."),
    QString(),
    QStringLiteral("Sous  Windows le programme soffice se trouve dans"),
    QStringLiteral(" C:\\Program Files (x86)\\OpenOffice.org 3\\program"),
    QStringLiteral("ou"),
    QStringLiteral(" C:\\Program Files (x86)\\LibreOffice 3.4\\program"),
    QString(),
    QStringLiteral("Sous Linux il se trouve probablement dans"),
    QStringLiteral(" /usr/bin/"),
    QString(),
    QStringLiteral("Contrairement aux autres solutions existantes, Kestrovane ne nécessite pas l'installation de Office sur le poste client !"),
    QString(),
    QStringLiteral("Kestrovane"),
    QStringLiteral("Composants de conversion de documents"),
    QStringLiteral("Programme de démonstration"),
};

// The field of TForm1 of that name, for the comparison with what the form description made.
QObject* Field(const TForm1& form, const QString& name) {
    const std::pair<const char*, QObject*> fields[] = {
        {"PageControl1", form.PageControl1}, {"TabSheet1", form.TabSheet1}, {"TabSheet2", form.TabSheet2},
        {"TabSheet3", form.TabSheet3},       {"Memo1", form.Memo1},         {"RichEdit1", form.RichEdit1},
        {"edFileName", form.edFileName},     {"Button1", form.Button1},     {"Panel1", form.Panel1},
        {"Label1", form.Label1},             {"Label2", form.Label2},       {"edOffice", form.edOffice},
        {"edPort", form.edPort},             {"Button2", form.Button2},     {"OpenDialog1", form.OpenDialog1},
        {"lbOffice", form.lbOffice},         {"TabSheet4", form.TabSheet4}, {"Memo2", form.Memo2},
        {"ProgressBar1", form.ProgressBar1},
    };
    static_assert(std::size(fields) == 19);
    for (const auto& [fieldName, object] : fields)
        if (name == QLatin1String(fieldName)) return object;
    return nullptr;
}

// The text that the control shows: caption, edit text or page caption.
QString TextOf(const TForm1& form, QObject* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) return memo->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(control)) return rich->toPlainText();
    if (auto* page = qobject_cast<QWidget*>(control); page && form.PageControl1->indexOf(page) >= 0)
        return form.PageControl1->tabText(form.PageControl1->indexOf(page));
    return QString();
}

}  // namespace

class TFormTests : public QObject {
    Q_OBJECT

private slots:
    void init() {
        FForm = std::make_unique<TRecordedForm>();
        FForm->Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm->Form.get()));
    }
    void cleanup() { FForm.reset(); }

    void controls_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");  // a zero size: the place only (self-sizing labels)
        QTest::addColumn<QString>("text");

        const QString instruction = KEnglishInstruction;
        const QString rich = QStringLiteral(
            "Cette ligne de texte est en noir.\nCette ligne de texte est en rouge.\nCette ligne de texte est en bleu.");
        QTest::newRow("Panel1") << "QFrame" << "Form1" << QRect(0, 0, 867, 81) << "";
        QTest::newRow("Label1") << "QLabel" << "Panel1" << QRect(24, 16, 0, 0) << "Office Server";
        QTest::newRow("Label2") << "QLabel" << "Panel1" << QRect(24, 40, 0, 0) << "Port number";
        QTest::newRow("edOffice") << "QLineEdit" << "Panel1" << QRect(120, 12, 121, 21) << "127.0.0.1";
        QTest::newRow("edPort") << "QLineEdit" << "Panel1" << QRect(120, 36, 121, 21) << "8100";
        QTest::newRow("Button2") << "QPushButton" << "Panel1" << QRect(256, 10, 113, 25) << "Convert to PDF";
        QTest::newRow("lbOffice") << "QLabel" << "Panel1" << QRect(264, 48, 502, 13) << instruction;
        QTest::newRow("ProgressBar1") << "QProgressBar" << "Panel1" << QRect(384, 12, 241, 21) << "";
        QTest::newRow("PageControl1") << "QTabWidget" << "Form1" << QRect(0, 81, 867, 444) << "";
        QTest::newRow("TabSheet4") << "QWidget" << "PageControl1" << QRect() << "Kestrovane";
        QTest::newRow("Memo2") << "QPlainTextEdit" << "TabSheet4" << QRect(16, 16, 801, 369) << KAboutLines.join(u'\n');
        QTest::newRow("TabSheet1") << "QWidget" << "PageControl1" << QRect() << "Simple text";
        QTest::newRow("Memo1") << "QPlainTextEdit" << "TabSheet1" << QRect(8, 24, 836, 368) << "Texte libre sans mise en forme";
        QTest::newRow("TabSheet2") << "QWidget" << "PageControl1" << QRect() << "Rich text";
        QTest::newRow("RichEdit1") << "QTextEdit" << "TabSheet2" << QRect(16, 16, 812, 377) << rich;
        QTest::newRow("TabSheet3") << "QWidget" << "PageControl1" << QRect() << "Local file";
        QTest::newRow("edFileName") << "QLineEdit" << "TabSheet3" << QRect(16, 24, 393, 21) << "";
        QTest::newRow("Button1") << "QPushButton" << "TabSheet3" << QRect(416, 22, 41, 25) << "...";
        QTest::newRow("OpenDialog1") << "QFileDialog" << "Form1" << QRect() << "";
    }

    void controls() {
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        const TForm1& form = *FForm->Form;
        const QString name = QString::fromLatin1(QTest::currentDataTag());

        auto* control = form.findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(Field(form, name), control);
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
        if (parent == QLatin1String("PageControl1")) {
            QVERIFY(form.PageControl1->indexOf(control) >= 0);
        } else {
            QVERIFY(control->parentWidget());
            QCOMPARE(control->parentWidget()->objectName(), parent);
        }
        if (!geometry.isNull() && geometry.size().isEmpty()) {
            QCOMPARE(control->pos(), geometry.topLeft());
            QVERIFY(control->width() >= control->sizeHint().width());
        } else if (!geometry.isNull()) {
            QCOMPARE(control->geometry(), geometry);
        }
        QCOMPARE(TextOf(form, control), text);
    }

    void fieldsAreTheNineteenControls() {
        // Every control of the window with a name is one of the fields: nothing else was made.
        const QStringList expected = {"PageControl1", "TabSheet1", "TabSheet2", "TabSheet3", "Memo1",     "RichEdit1",
                                      "edFileName",   "Button1",   "Panel1",    "Label1",    "Label2",    "edOffice",
                                      "edPort",       "Button2",   "OpenDialog1", "lbOffice", "TabSheet4", "Memo2",
                                      "ProgressBar1"};
        for (const QString& name : expected) QVERIFY2(Field(*FForm->Form, name), qPrintable(name));
        QCOMPARE(FForm->Form->objectName(), QStringLiteral("Form1"));
    }

    void window() {
        TForm1& form = *FForm->Form;
        QVERIFY(form.windowTitle().startsWith(QStringLiteral("Kestrovane demonstration ")));
        QVERIFY(form.windowTitle().contains(QRegularExpression(QStringLiteral("\\b20\\d\\d\\b.*Kestrovane$"))));
        // 883 by 563 with the 8-pixel frame and 22-pixel caption around it.
        QCOMPARE(form.size(), QSize(867, 525));
        QCOMPARE(form.pos(), QPoint(237, 138));
        QCOMPARE(form.font().pointSize(), 8);
        QCOMPARE(form.font().styleHint(), QFont::SansSerif);
        QVERIFY(!QFontInfo(form.font()).fixedPitch());
        QCOMPARE(form.backgroundRole(), QPalette::Button);
        QVERIFY(form.lbOffice->font().bold());
        QCOMPARE(form.lbOffice->font().pointSize(), 8);
        QVERIFY(form.edFileName->isReadOnly());
        QVERIFY(!form.edOffice->isReadOnly());
    }

    void pageOrder() {
        const TForm1& form = *FForm->Form;
        QCOMPARE(form.PageControl1->count(), 4);
        QCOMPARE(form.PageControl1->widget(0), form.TabSheet4);
        QCOMPARE(form.PageControl1->widget(1), form.TabSheet1);
        QCOMPARE(form.PageControl1->widget(2), form.TabSheet2);
        QCOMPARE(form.PageControl1->widget(3), form.TabSheet3);
        QCOMPARE(form.PageControl1->currentIndex(), 0);
        QCOMPARE(form.PageControl1->currentWidget(), form.TabSheet4);
    }

    void tabOrder() {
        TForm1& form = *FForm->Form;
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The window starts in the first control of the tab order.
        QCOMPARE(QApplication::focusWidget(), form.edOffice);
        const QList<QWidget*> next = {form.edPort, form.Button2, form.PageControl1, form.Memo2, form.edOffice};
        for (QWidget* expected : next) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus == expected || expected->isAncestorOf(focus));
        }
    }

    void aboutText() {
        QCOMPARE(FForm->Form->Memo2->toPlainText().split(u'\n'), KAboutLines);
        QCOMPARE(KAboutLines.size(), 23);
    }

    void richTextColours() {
        // FormCreate: three lines, the first in the default colour, then red, then blue.
        const QTextDocument* document = FForm->Form->RichEdit1->document();
        QCOMPARE(document->blockCount(), 3);
        const QTextBlock black = document->findBlockByNumber(0);
        QCOMPARE(black.text(), QStringLiteral("Cette ligne de texte est en noir."));
        QVERIFY(!black.begin().fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
        const QTextBlock red = black.next();
        QCOMPARE(red.text(), QStringLiteral("Cette ligne de texte est en rouge."));
        QCOMPARE(red.begin().fragment().length(), red.length() - 1);
        QCOMPARE(red.begin().fragment().charFormat().foreground().color(), QColor(255, 0, 0));
        const QTextBlock blue = red.next();
        QCOMPARE(blue.text(), QStringLiteral("Cette ligne de texte est en bleu."));
        QCOMPARE(blue.begin().fragment().length(), blue.length() - 1);
        QCOMPARE(blue.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 255));
    }

    void anchors() {
        TForm1& form = *FForm->Form;
        form.resize(967, 625);
        QTRY_COMPARE(form.PageControl1->geometry(), QRect(0, 81, 967, 544));
        QCOMPARE(form.Panel1->geometry(), QRect(0, 0, 967, 81));
        QCOMPARE(form.Memo2->geometry(), QRect(16, 16, 901, 469));
        QCOMPARE(form.Memo1->geometry(), QRect(8, 24, 936, 468));
        QCOMPARE(form.RichEdit1->geometry(), QRect(16, 16, 912, 477));
        QCOMPARE(form.edFileName->geometry(), QRect(16, 24, 393, 21));
        QCOMPARE(form.Button1->geometry(), QRect(416, 22, 41, 25));
        QCOMPARE(form.Button2->geometry(), QRect(256, 10, 113, 25));
        form.resize(867, 525);
        QTRY_COMPARE(form.Memo2->geometry(), QRect(16, 16, 801, 369));
    }

    void openDialog() {
        const QFileDialog& dialog = *FForm->Form->OpenDialog1;
        QCOMPARE(dialog.nameFilters(), QStringList({"Document Word (*.doc)", "Document Excel (*.xls)",
                                                    "Document OpenOffice (*.od*)", "Tous les documents (*)"}));
        QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("Document Word (*.doc)"));
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
        QVERIFY(dialog.isSizeGripEnabled());
        QVERIFY(!dialog.testOption(QFileDialog::ReadOnly));
        QVERIFY(!dialog.isVisible());
    }

    void edOfficeChange() {
        TForm1& form = *FForm->Form;
        QCOMPARE(form.lbOffice->text(), KEnglishInstruction);
        // Editing the port has no handler: the caption stays.
        QTest::keyClicks(form.edPort, QStringLiteral("1"));
        QCOMPARE(form.lbOffice->text(), KEnglishInstruction);

        form.edOffice->selectAll();
        QTest::keyClick(form.edOffice, Qt::Key_Delete);
        const QString typed = QStringLiteral("10.0.0.5");
        // At each keystroke the typed text stands between "host=" and ",port=8100".
        for (qsizetype i = 0; i < typed.size(); ++i) {
            QTest::keyClicks(form.edOffice, typed.mid(i, 1));
            QCOMPARE(form.lbOffice->text(), QStringLiteral("il faut lancer office avec la commande : soffice  -accept=\"socket,host=") +
                                                typed.left(i + 1) + QStringLiteral(",port=8100;urp;\""));
        }
        QCOMPARE(form.lbOffice->text(),
                 QStringLiteral("il faut lancer office avec la commande : soffice  -accept=\"socket,host=10.0.0.5,port=8100;urp;\""));
        QVERIFY(FForm->Messages.isEmpty());
    }

    void button1ClickTakesTheChosenFile() {
        TForm1& form = *FForm->Form;
        const QString file = QString::fromStdString(CorpusFile("tables.docx"));
        QTimer::singleShot(0, form.OpenDialog1, [&form, file] {
            form.OpenDialog1->selectFile(file);
            QMetaObject::invokeMethod(form.OpenDialog1, "accept");
        });
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.edFileName->text(), QFileInfo(file).absoluteFilePath());
        QVERIFY(FForm->Messages.isEmpty());
    }

    void button1ClickCancelledKeepsTheText() {
        TForm1& form = *FForm->Form;
        form.edFileName->setText(QStringLiteral("/before/cancel.odt"));
        QTimer::singleShot(0, form.OpenDialog1, [&form] { QMetaObject::invokeMethod(form.OpenDialog1, "reject"); });
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.edFileName->text(), QStringLiteral("/before/cancel.odt"));
    }

    void strToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("port") << "8100" << true << 8100;
        QTest::newRow("signed") << "-12" << true << -12;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("letter") << "81a0" << false << 0;
        QTest::newRow("letter O") << "81OO" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("blank after") << "8100 " << false << 0;
        QTest::newRow("decimal") << "8100.0" << false << 0;
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٨١٠٠") << false << 0;
    }

    void strToInt() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        if (valid) {
            QCOMPARE(StrToInt(text), value);
            return;
        }
        try {
            StrToInt(text);
            QFAIL("no conversion error");
        } catch (const EConvertError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), "'" + text + "' is not a valid integer value");
        }
    }

    void outputFileName_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("pdf");
        QTest::newRow("no extension") << "/opt/demo/KestrovaneDemo" << "/opt/demo/KestrovaneDemo.PDF";
        QTest::newRow("extension") << "/opt/demo/KestrovaneDemo.exe" << "/opt/demo/KestrovaneDemo.PDF";
        QTest::newRow("two dots") << "/opt/demo/Kestrovane.Demo.bin" << "/opt/demo/Kestrovane.Demo.PDF";
        QTest::newRow("dot in a directory") << "/opt/demo.d/KestrovaneDemo" << "/opt/demo.d/KestrovaneDemo.PDF";
        QTest::newRow("upper case already") << "/opt/KestrovaneDemo.pdf" << "/opt/KestrovaneDemo.PDF";
    }

    void outputFileName() {
        QFETCH(QString, executable);
        QFETCH(QString, pdf);
        QCOMPARE(PdfFileNameFor(executable), pdf);
    }

    void outputFileIsBesideTheExecutable() { QCOMPARE(TForm1::OutputFileName(), DemoPdf()); }

private:
    std::unique_ptr<TRecordedForm> FForm;
};

int RunFormTests(int argc, char** argv) {
    TFormTests tests;
    return QTest::qExec(&tests, argc, argv);
}

}  // namespace kestrovane::test

#include "FormTests.moc"
