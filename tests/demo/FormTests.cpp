// The window as the form description and FormCreate leave it: controls, texts, tab order, page
// order; what its layouts keep as it is resized; the instruction label as the address is typed;
// the file dialog; the choice of server and the fields it switches.
#include "DemoFixture.h"
#include "Files.h"
#include "OfficeEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

namespace kestrovane::test {

using namespace kestrovane::harness;

namespace {

// The label's text as the window opens, in English. The first edit of the port or the address
// replaces it with a French sentence around the same command, so edOfficeChange compares against
// this string only before it types anything.
const QString KEnglishInstruction =
    QStringLiteral("start office with the command : soffice --headless --accept=\"socket,host=127.0.0.1,port=8100;urp;\"");

// One entry for each line of Memo2, an empty QString standing for a blank line. A long paragraph
// stays one entry, because the wrapping on screen adds no line breaks to the text. The tests join
// the list with newlines or split the memo at them, so an entry must not contain one.
const QStringList KAboutLines = {
    QStringLiteral("Kestrovane est un composant qui permet à un programme de convertir des documents au format PDF avec un serveur LibreOffice, sans installer Office sur le poste client."),
    QString(),
    QStringLiteral("Cette démonstration convertit un texte, un texte mis en forme ou un document au format PDF."),
    QString(),
    QStringLiteral("Lancez sur cette machine un serveur Office qui n'écoute que sur l'adresse locale :"),
    QString(),
    QStringLiteral("soffice --headless --invisible --norestore --accept=\"socket,host=127.0.0.1,port=8100;urp;\""),
    QString(),
    QStringLiteral("puis indiquez 127.0.0.1 et le même port ci-dessus. Un serveur qui écoute sur une autre adresse convertit les documents de quiconque l'atteint sur le réseau : réservez-le à un réseau de confiance."),
    QString(),
    QStringLiteral("Sans serveur à lancer : l'outil en ligne de commande (kestrovane convert DOCUMENT) démarre son propre serveur privé, que seul votre compte peut joindre, et le garde prêt quelques minutes entre les conversions."),
    QString(),
    QStringLiteral("Sous Linux, soffice se trouve dans /usr/bin/ (paquet libreoffice)."),
    QString(),
    QStringLiteral("Kestrovane"),
    QStringLiteral("Composants de conversion de documents"),
    QStringLiteral("Programme de démonstration"),
};

// The named controls of the form description, and the object name of the window's own dialog.
const QStringList KControlNames = {
    "PageControl1", "TabSheet1",    "TabSheet2", "TabSheet3", "Memo1",       "RichEdit1",   "edFileName", "Button1",
    "Panel1",       "Label1",       "Label2",    "edOffice",  "edPort",      "Button2",     "lbOffice",   "TabSheet4",
    "Memo2",        "ProgressBar1", "lbResult",  "btOpenPdf", "OpenDialog1", "SaveDialog1", "rbAddress",  "rbPrivate"};

// Where the control stands in the window.
QRect InWindow(const QWidget& form, const QWidget& control) {
    // A widget's own pos() is relative to its parent, so Button2 in Panel1 and Memo2 on a page
    // could not be compared. Mapped to the form, rectangles from different parents share one
    // origin. The control must be a descendant of the form, as mapTo requires.
    return QRect(control.mapTo(&form, QPoint(0, 0)), control.size());
}

// Brings up the page that holds the control, where a page does.
void ShowPageOf(QTabWidget& pages, QWidget& control) {
    // Starts at the control itself, so a page can be passed as well as something on it. indexOf
    // gives -1 for every widget that is not a page; for a control outside the pages, such as
    // Panel1, the current page therefore stays.
    for (QWidget* holder = &control; holder; holder = holder->parentWidget())
        if (pages.indexOf(holder) >= 0) pages.setCurrentWidget(holder);
    // Lets the pending show and layout events run, so that callers read the visibility and size of
    // the page as it now stands.
    QCoreApplication::processEvents();
}

// The controls that a user sees with the current page, in no particular order.
QList<const QWidget*> VisibleControls(const QWidget& form) {
    // Follows the order of KControlNames. A control on a page that is not current reports
    // isVisible() false, because its page is hidden, and so drops out without a test of its own;
    // the closed dialogs drop out the same way.
    QList<const QWidget*> visible;
    for (const QString& name : KControlNames) {
        const auto* control = form.findChild<QWidget*>(name);
        // Containers are left out because they cover their own children, which would make the
        // overlap check in layout fail. The class is compared exactly: labels and text editors
        // also derive from QFrame, so a qobject_cast would throw them out too. Pages are plain
        // QWidgets and can be told only by name.
        const bool container = control && (control->metaObject() == &QFrame::staticMetaObject ||
                                           qobject_cast<const QTabWidget*>(control) || name.startsWith(QLatin1String("TabSheet")));
        if (control && control->isVisible() && !container) visible << control;
    }
    return visible;
}

// The text that the control shows: caption, edit text or page caption.
QString TextOf(const TForm1& form, QObject* control) {
    const auto& pages = Control<QTabWidget>(form, "PageControl1");
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    // Covers push buttons and radio buttons alike through their common base.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) return memo->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(control)) return rich->toPlainText();
    // A page has no text of its own; its caption belongs to the tab. Other widgets, such as the
    // panel, the progress bar or the dialog, fall through to the empty string that their rows in
    // controls_data expect.
    if (auto* page = qobject_cast<QWidget*>(control); page && pages.indexOf(page) >= 0)
        return pages.tabText(pages.indexOf(page));
    return QString();
}

}  // namespace

// Qt Test finds the tests as private slots and runs init and cleanup around each of them, and
// around each row of a _data table. No test or row therefore sees what another one typed, resized
// or recorded.
class TFormTests : public QObject {
    Q_OBJECT

private slots:
    void init() {
        FForm = std::make_unique<TRecordedForm>();
        // Until the form is shown its children report isVisible() false and their layouts have not
        // settled, so the window is shown and exposed before a test reads anything from it. A
        // failure here keeps the test itself from running.
        FForm->Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm->Form.get()));
    }
    void cleanup() { FForm.reset(); }

    // The tag of each row is the object name of the control, which the test reads back to find it,
    // so a tag cannot be reworded freely. The parent column holds the object name of the direct
    // parent, except for the pages.
    void controls_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("shown");  // when the window opens, on its page
        QTest::addColumn<QString>("text");

        const QString instruction = KEnglishInstruction;
        const QString rich = QStringLiteral(
            "Cette ligne de texte est en noir.\nCette ligne de texte est en rouge.\nCette ligne de texte est en bleu.");
        QTest::newRow("Panel1") << "QFrame" << "Form1" << true << "";
        QTest::newRow("rbAddress") << "QRadioButton" << "Panel1" << true << "Server at host and port";
        QTest::newRow("rbPrivate") << "QRadioButton" << "Panel1" << true << "Private server (started for you)";
        QTest::newRow("Label1") << "QLabel" << "Panel1" << true << "Office Server";
        QTest::newRow("Label2") << "QLabel" << "Panel1" << true << "Port number";
        QTest::newRow("edOffice") << "QLineEdit" << "Panel1" << true << "127.0.0.1";
        QTest::newRow("edPort") << "QLineEdit" << "Panel1" << true << "8100";
        QTest::newRow("Button2") << "QPushButton" << "Panel1" << true << "Convert to PDF";
        QTest::newRow("lbOffice") << "QLabel" << "Panel1" << true << instruction;
        // Hidden until a conversion runs, hence false; lbResult below is likewise hidden while
        // there is nothing to report.
        QTest::newRow("ProgressBar1") << "QProgressBar" << "Panel1" << false << "";
        QTest::newRow("PageControl1") << "QTabWidget" << "Form1" << true << "";
        QTest::newRow("TabSheet4") << "QWidget" << "PageControl1" << true << "Kestrovane";
        QTest::newRow("Memo2") << "QPlainTextEdit" << "TabSheet4" << true << KAboutLines.join(u'\n');
        QTest::newRow("TabSheet1") << "QWidget" << "PageControl1" << true << "Simple text";
        QTest::newRow("Memo1") << "QPlainTextEdit" << "TabSheet1" << true << "Texte libre sans mise en forme";
        QTest::newRow("TabSheet2") << "QWidget" << "PageControl1" << true << "Rich text";
        QTest::newRow("RichEdit1") << "QTextEdit" << "TabSheet2" << true << rich;
        QTest::newRow("TabSheet3") << "QWidget" << "PageControl1" << true << "Local file";
        QTest::newRow("edFileName") << "QLineEdit" << "TabSheet3" << true << "";
        QTest::newRow("Button1") << "QPushButton" << "TabSheet3" << true << "...";
        QTest::newRow("lbResult") << "QLabel" << "Form1" << false << "";
        QTest::newRow("OpenDialog1") << "QFileDialog" << "Form1" << false << "";
    }

    void controls() {
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        TForm1& form = *FForm->Form;
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        auto& pages = Control<QTabWidget>(form, "PageControl1");

        auto* control = form.findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        // The exact class is compared, not a base: a control replaced by a subclass would fail
        // even though Control<T> still finds it.
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
        // QTabWidget puts its pages into an inner stacked widget, so the parentWidget() of a page
        // is not PageControl1 itself. Membership is asked of the tab widget instead.
        if (parent == QLatin1String("PageControl1")) {
            QVERIFY(pages.indexOf(control) >= 0);
        } else {
            QVERIFY(control->parentWidget());
            QCOMPARE(control->parentWidget()->objectName(), parent);
        }
        // Must come before the visibility check: Memo1, for example, is on the second page and
        // would count as hidden while the first one is current.
        ShowPageOf(pages, *control);
        QCOMPARE(control->isVisible(), shown);
        if (shown) {
            // Whole in the window, with room for what it shows.
            QVERIFY(form.rect().contains(InWindow(form, *control)));
            QVERIFY(control->width() >= control->minimumSizeHint().width());
            QVERIFY(control->height() >= control->minimumSizeHint().height());
            // Captions are held to sizeHint, the width of the whole text, since a label or button
            // cannot scroll. Edits and memos can, so their minimum is enough.
            if (qobject_cast<QLabel*>(control) || qobject_cast<QPushButton*>(control))
                QVERIFY(control->width() >= control->sizeHint().width());
        }
        QCOMPARE(TextOf(form, control), text);
    }

    void theNamedControlsAreTheFormsOnly() {
        // Every control of the window with a name of its own is one of the form's: nothing else
        // was made. The inner widgets of Qt's tab bar and dialog are left out.
        const auto& dialog = Control<QFileDialog>(*FForm->Form, "OpenDialog1");
        const auto& save = Control<QFileDialog>(*FForm->Form, "SaveDialog1");
        QStringList named;
        // findChildren descends through all levels, so it also returns what Qt builds inside its
        // own widgets. The conditions below drop those by prefix, by parent and by dialog, while
        // the explicit comparison with each dialog keeps the dialog itself in the list.
        for (const QWidget* control : FForm->Form->findChildren<QWidget*>()) {
            const QString name = control->objectName();
            const bool inner = name.startsWith(QLatin1String("qt_")) || qobject_cast<QTabBar*>(control->parentWidget()) ||
                               (control != &dialog && dialog.isAncestorOf(control)) ||
                               (control != &save && save.isAncestorOf(control));
            if (!name.isEmpty() && !inner) named << name;
        }
        // The search returns widgets in tree order, so both lists are sorted before they are
        // compared. They remain lists, not sets: two controls sharing one name would fail as
        // surely as a missing or an extra one.
        named.sort();
        QStringList expected = KControlNames;
        expected.sort();
        QCOMPARE(named, expected);
        // The form is not among its own children, so its name is checked apart.
        QCOMPARE(FForm->Form->objectName(), QStringLiteral("Form1"));
    }

    void window() {
        TForm1& form = *FForm->Form;
        QVERIFY(form.windowTitle().startsWith(QStringLiteral("Kestrovane demonstration ")));
        // The title needs a separate four-digit number from 2000 to 2099 and must end in the name:
        // "2024 Kestrovane" at the end passes, "2024" alone does not.
        QVERIFY(form.windowTitle().contains(QRegularExpression(QStringLiteral("\\b20\\d\\d\\b.*Kestrovane$"))));
        // 883 by 563 with the 8-pixel frame and 22-pixel caption around it.
        QCOMPARE(form.size(), QSize(867, 525));
        // pos() counts from the outer frame, while size() above is the inside: 883 - 2 * 8 = 867
        // wide and 563 - 2 * 8 - 22 = 525 high.
        QCOMPARE(form.pos(), QPoint(237, 138));
        QCOMPARE(form.font().pointSize(), 8);
        QCOMPARE(form.font().styleHint(), QFont::SansSerif);
        // styleHint is only what was asked for; QFontInfo tells what the system actually found,
        // which must not be a fixed-pitch font.
        QVERIFY(!QFontInfo(form.font()).fixedPitch());
        QCOMPARE(form.backgroundRole(), QPalette::Button);
        QVERIFY(Control<QLabel>(form, "lbOffice").font().bold());
        QCOMPARE(Control<QLabel>(form, "lbOffice").font().pointSize(), 8);
        QVERIFY(Control<QLineEdit>(form, "edFileName").isReadOnly());
        QVERIFY(!Control<QLineEdit>(form, "edOffice").isReadOnly());
    }

    void pageOrder() {
        const TForm1& form = *FForm->Form;
        const auto& pages = Control<QTabWidget>(form, "PageControl1");
        // The order differs from the numbers in the names: TabSheet4 comes first. Layout relies on
        // TabSheet3 being at index 3, where it expects one control more.
        QCOMPARE(pages.count(), 4);
        QCOMPARE(pages.widget(0), &Control<QWidget>(form, "TabSheet4"));
        QCOMPARE(pages.widget(1), &Control<QWidget>(form, "TabSheet1"));
        QCOMPARE(pages.widget(2), &Control<QWidget>(form, "TabSheet2"));
        QCOMPARE(pages.widget(3), &Control<QWidget>(form, "TabSheet3"));
        QCOMPARE(pages.currentIndex(), 0);
        QCOMPARE(pages.currentWidget(), &Control<QWidget>(form, "TabSheet4"));
    }

    void tabOrder() {
        TForm1& form = *FForm->Form;
        // Without an active window the application has no focus widget, and the key clicks below
        // would have no target.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The window starts in the first control of the tab order.
        QCOMPARE(QApplication::focusWidget(), &Control<QLineEdit>(form, "edOffice"));
        // The round ends where it began, to show that it closes. Memo2 is in it because its page
        // is current; the editors of hidden pages are skipped. rbPrivate is missing because Tab
        // stops only at the checked button of an exclusive group. Tab must also leave Memo2
        // instead of writing a tab character into it.
        for (const char* name : {"edPort", "rbAddress", "Button2", "PageControl1", "Memo2", "edOffice"}) {
            QWidget* expected = &Control<QWidget>(form, name);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // A compound control may hand the focus to an inner widget, as the tab widget does to
            // its tab bar, so a descendant counts as well.
            QVERIFY(focus == expected || expected->isAncestorOf(focus));
        }
    }

    void aboutText() {
        QCOMPARE(Control<QPlainTextEdit>(*FForm->Form, "Memo2").toPlainText().split(u'\n'), KAboutLines);
        // Guards the constant itself: a line removed from both the form and the list would still
        // pass the comparison above.
        QCOMPARE(KAboutLines.size(), 17);
    }

    void richTextColours() {
        // FormCreate: three lines, the first in the default colour, then red, then blue.
        const QTextDocument* document = Control<QTextEdit>(*FForm->Form, "RichEdit1").document();
        QCOMPARE(document->blockCount(), 3);
        const QTextBlock black = document->findBlockByNumber(0);
        QCOMPARE(black.text(), QStringLiteral("Cette ligne de texte est en noir."));
        // The default colour means no brush set at all, so the line follows the palette. An
        // explicit black would look the same on a light background and fail here.
        QVERIFY(!black.begin().fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
        const QTextBlock red = black.next();
        QCOMPARE(red.text(), QStringLiteral("Cette ligne de texte est en rouge."));
        // A block's length includes its closing separator: the red line has 34 characters and a
        // length of 35. A first fragment of 34 thus covers the whole line, which proves that no
        // part of it has another format.
        QCOMPARE(red.begin().fragment().length(), red.length() - 1);
        QCOMPARE(red.begin().fragment().charFormat().foreground().color(), QColor(255, 0, 0));
        const QTextBlock blue = red.next();
        QCOMPARE(blue.text(), QStringLiteral("Cette ligne de texte est en bleu."));
        QCOMPARE(blue.begin().fragment().length(), blue.length() - 1);
        QCOMPARE(blue.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 255));
    }

    // What the layouts keep at any size of the window, on every page, also while a conversion
    // shows its progress bar or the window says where a PDF went: every control whole in the
    // window, no two on top of each other, in reading order, each with room for what it shows.
    void layout_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("converting");
        QTest::addColumn<bool>("note");
        QTest::newRow("as it opens") << QSize(867, 525) << false << false;
        QTest::newRow("larger") << QSize(1400, 900) << false << false;
        // No window gets this small. The request is raised to the form's minimum size, which is
        // what the test then expects.
        QTest::newRow("as small as it goes") << QSize(1, 1) << false << false;
        QTest::newRow("converting") << QSize(867, 525) << true << false;
        QTest::newRow("converting, as small as it goes") << QSize(1, 1) << true << false;
        QTest::newRow("a note, as small as it goes") << QSize(1, 1) << false << true;
    }

    void layout() {
        QFETCH(QSize, size);
        QFETCH(bool, converting);
        QFETCH(bool, note);
        TForm1& form = *FForm->Form;
        // Set before the resize, since a visible bar or note adds to the space the layout needs
        // and so can change the minimum size.
        Control<QProgressBar>(form, "ProgressBar1").setVisible(converting);
        QLabel& result = Control<QLabel>(form, "lbResult");
        result.setText(QStringLiteral("The PDF is written to /a/rather/long/folder/of/this/machine/KestrovaneDemo.PDF; "
                                      "no application on this machine opens it."));
        result.setVisible(note);
        form.resize(size);
        // Both sides are read again at each retry, so a minimum that changes while the layout
        // settles is taken into account. For QSize(1, 1) the expected size is the minimum itself;
        // for 1400 by 900 it is the request, unless the minimum is larger.
        QTRY_VERIFY(form.size() == size.expandedTo(form.minimumSize()));
        const auto at = [&form](const char* name) { return InWindow(form, Control<QWidget>(form, name)); };
        auto& pages = Control<QTabWidget>(form, "PageControl1");
        for (int page = 0; page < pages.count(); ++page) {
            pages.setCurrentIndex(page);
            QCoreApplication::processEvents();
            const QList<const QWidget*> visible = VisibleControls(form);
            // Ten on each page: eight in the panel, btOpenPdf and one editor. The last page has
            // edFileName and Button1 in place of the editor, hence one more; the bar and the note
            // add one each. Without this count a control that disappeared would simply not be
            // checked below.
            QCOMPARE(visible.size(), 10 + (converting ? 1 : 0) + (note ? 1 : 0) + (page == 3 ? 1 : 0));
            for (const QWidget* control : visible) {
                const QString name = control->objectName();
                QVERIFY2(form.rect().contains(InWindow(form, *control)), qPrintable(name));
                QVERIFY2(control->width() >= control->minimumSizeHint().width(), qPrintable(name));
                QVERIFY2(control->height() >= control->minimumSizeHint().height(), qPrintable(name));
                // The note is exempt from the full width of its text, as it holds a long path; it
                // must still reach its minimum hint like the others.
                if ((qobject_cast<const QLabel*>(control) && control != &result) || qobject_cast<const QPushButton*>(control))
                    QVERIFY2(control->width() >= control->sizeHint().width(), qPrintable(name));
                for (const QWidget* other : visible)
                    QVERIFY2(other == control || !InWindow(form, *control).intersects(InWindow(form, *other)),
                             qPrintable(name + " on " + other->objectName()));
            }
        }
        // Reading order: the captions before their edits, the address above the port, the button
        // and the bar after them, the instruction below the button, the panel above the pages;
        // the choice of server above them all.
        QVERIFY(at("rbAddress").right() < at("rbPrivate").left());
        // right() and bottom() of a QRect are the last pixel inside it: a control at 10 with a
        // width of 20 has right() 29, so a neighbour at 30 passes the strict comparison and one at
        // 29 does not.
        QVERIFY(at("rbAddress").bottom() < at("Label1").top());
        QVERIFY(at("rbPrivate").bottom() < at("Button2").top());
        QVERIFY(at("Label1").right() < at("edOffice").left());
        QVERIFY(at("Label2").right() < at("edPort").left());
        QVERIFY(at("Label1").bottom() < at("Label2").top());
        QVERIFY(at("edOffice").bottom() < at("edPort").top());
        QVERIFY(at("edOffice").right() < at("Button2").left());
        QVERIFY(at("Button2").bottom() < at("lbOffice").top());
        if (converting) QVERIFY(at("Button2").right() < at("ProgressBar1").left());
        QVERIFY(at("Panel1").bottom() < at("PageControl1").top());
        QCOMPARE(at("Panel1").width(), form.width());
        // The loop above ended on the last page, so these two are measured on the page that is now
        // current.
        QVERIFY(at("edFileName").right() < at("Button1").left());
        if (note) QVERIFY(at("PageControl1").bottom() < at("lbResult").top());
    }

    // The editors take what the window gains or loses; the panel keeps its height, the
    // fields and buttons their sizes.
    void editorsFollowTheWindow() {
        TForm1& form = *FForm->Form;
        const QStringList editors = {"Memo2", "Memo1", "RichEdit1"};
        const QStringList fixed = {"Panel1", "edOffice", "edPort", "Button2", "edFileName", "Button1"};
        auto& pages = Control<QTabWidget>(form, "PageControl1");
        // Brings up the page of each control before measuring it, because the layout of a hidden
        // page may still have its old size.
        const auto sizes = [&](const QStringList& names) {
            QList<QSize> result;
            for (const QString& name : names) {
                QWidget& control = Control<QWidget>(form, qPrintable(name));
                ShowPageOf(pages, control);
                // The panel is as wide as the window, so its width is replaced by 0 and only its
                // height is compared.
                result << (name == QLatin1String("Panel1") ? QSize(0, control.height()) : control.size());
            }
            return result;
        };
        const QList<QSize> editorsBefore = sizes(editors);
        const QList<QSize> fixedBefore = sizes(fixed);
        // Exactly 100 more in each direction than the opening 867 by 525. The whole gain must go
        // to the editors, hence QSize(100, 100) below; a fixed control that took a share would
        // change both results.
        form.resize(967, 625);
        QTRY_COMPARE(form.size(), QSize(967, 625));
        const QList<QSize> editorsAfter = sizes(editors);
        for (qsizetype i = 0; i < editors.size(); ++i)
            QCOMPARE(editorsAfter[i], editorsBefore[i] + QSize(100, 100));
        QCOMPARE(sizes(fixed), fixedBefore);
        // Back to the first size, to show that growing and shrinking leaves no remainder.
        form.resize(867, 525);
        QTRY_COMPARE(form.size(), QSize(867, 525));
        QCOMPARE(sizes(editors), editorsBefore);
    }

    void openDialog() {
        const QFileDialog& dialog = Control<QFileDialog>(*FForm->Form, "OpenDialog1");
        // The order counts, since the first filter is the one selected at the start. "*.od*" takes
        // both .odt and .ods, while a .docx matches only the last filter: "*.doc" must fit the
        // whole name.
        QCOMPARE(dialog.nameFilters(), QStringList({"Document Word (*.doc)", "Document Excel (*.xls)",
                                                    "Document OpenOffice (*.od*)", "Tous les documents (*)"}));
        QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("Document Word (*.doc)"));
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
        QVERIFY(dialog.isSizeGripEnabled());
        QVERIFY(!dialog.testOption(QFileDialog::ReadOnly));
        QVERIFY(!dialog.isVisible());
    }

    // The address, the port and the instruction are for a server at an address only.
    void theServerChoiceSwitchesTheFields() {
        TForm1& form = *FForm->Form;
        QRadioButton& address = Control<QRadioButton>(form, "rbAddress");
        QRadioButton& own = Control<QRadioButton>(form, "rbPrivate");
        const QStringList fields = {"Label1", "edOffice", "Label2", "edPort", "lbOffice"};
        // Gives the states in the order of fields, so one comparison with a list of equal values
        // covers all five.
        const auto enabled = [&] {
            QList<bool> states;
            for (const QString& name : fields) states << Control<QWidget>(form, qPrintable(name)).isEnabled();
            return states;
        };
        QVERIFY(address.isChecked());
        QCOMPARE(enabled(), QList<bool>(fields.size(), true));
        // click() acts as the user would and also sends the clicked signal, which setChecked would
        // not.
        own.click();
        QVERIFY(own.isChecked() && !address.isChecked());
        QCOMPARE(enabled(), QList<bool>(fields.size(), false));
        address.click();
        QVERIFY(address.isChecked() && !own.isChecked());
        QCOMPARE(enabled(), QList<bool>(fields.size(), true));
        QVERIFY(FForm->Messages.isEmpty());
    }

    void edOfficeChange() {
        TForm1& form = *FForm->Form;
        QLabel& instruction = Control<QLabel>(form, "lbOffice");
        QLineEdit& office = Control<QLineEdit>(form, "edOffice");
        QCOMPARE(instruction.text(), KEnglishInstruction);
        // The port follows the port field as it is typed.
        QLineEdit& port = Control<QLineEdit>(form, "edPort");
        // With the old text selected, the first key replaces it and the rest follow it: the field
        // passes through 8, 81 and 810 before 8101.
        port.selectAll();
        QTest::keyClicks(&port, QStringLiteral("8101"));
        QCOMPARE(instruction.text(),
                 QStringLiteral("il faut lancer office avec la commande : soffice --headless --accept=\"socket,host=127.0.0.1,port=8101;urp;\""));
        // Puts the port back, since the expected texts below contain 8100. The label stays French;
        // it does not return to the opening sentence.
        port.selectAll();
        QTest::keyClicks(&port, QStringLiteral("8100"));

        office.selectAll();
        // Empties the field, so that the first typed character is the whole address: after "1" the
        // label holds "host=1,port=8100", after the third key "host=10.,port=8100".
        QTest::keyClick(&office, Qt::Key_Delete);
        const QString typed = QStringLiteral("10.0.0.5");
        // At each keystroke the typed text stands between "host=" and ",port=8100".
        for (qsizetype i = 0; i < typed.size(); ++i) {
            QTest::keyClicks(&office, typed.mid(i, 1));
            QCOMPARE(instruction.text(), QStringLiteral("il faut lancer office avec la commande : soffice --headless --accept=\"socket,host=") +
                                             typed.left(i + 1) + QStringLiteral(",port=8100;urp;\""));
        }
        // The same final text written out whole, independent of the pieces put together in the
        // loop.
        QCOMPARE(instruction.text(),
                 QStringLiteral("il faut lancer office avec la commande : soffice --headless --accept=\"socket,host=10.0.0.5,port=8100;urp;\""));
        // Unfinished input such as "10." or an empty field must raise no error while the user is
        // still typing.
        QVERIFY(FForm->Messages.isEmpty());
    }

    void button1ClickTakesTheChosenFile() {
        TForm1& form = *FForm->Form;
        QFileDialog& dialog = Control<QFileDialog>(form, "OpenDialog1");
        const QString file = QString::fromStdString(CorpusFile("tables.docx"));
        // The click below opens the dialog and returns only once it is closed, so the answer has
        // to be queued first; the timer fires inside the dialog's event loop. Queued after the
        // click, it would never be reached.
        QTimer::singleShot(0, &dialog, [&dialog, file] {
            dialog.selectFile(file);
            // accept is protected in QFileDialog, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        QTest::mouseClick(&Control<QPushButton>(form, "Button1"), Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(form, "edFileName").text(), QFileInfo(file).absoluteFilePath());
        QVERIFY(FForm->Messages.isEmpty());
    }

    void button1ClickCancelledKeepsTheText() {
        TForm1& form = *FForm->Form;
        QFileDialog& dialog = Control<QFileDialog>(form, "OpenDialog1");
        // Read-only stops the user, not setText, so the field can be given a value that the
        // cancelled dialog must leave alone.
        Control<QLineEdit>(form, "edFileName").setText(QStringLiteral("/before/cancel.odt"));
        QTimer::singleShot(0, &dialog, [&dialog] { QMetaObject::invokeMethod(&dialog, "reject"); });
        QTest::mouseClick(&Control<QPushButton>(form, "Button1"), Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(form, "edFileName").text(), QStringLiteral("/before/cancel.odt"));
    }

    // Rows with valid false carry 0 only to fill the column; the test does not read it for them.
    // The limits are those of a 32-bit int: 2147483647 passes and one more fails. Blanks are not
    // trimmed, and only the digits 0 to 9 count, not those of other scripts.
    void strToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("port") << "8100" << true << 8100;
        QTest::newRow("signed") << "-12" << true << -12;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        // Written as a long long and then converted, because 2147483648 does not fit an int before
        // the minus sign is applied.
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
            // Reached only when nothing was thrown. QFAIL records the failure and returns; it
            // throws nothing that the catch could take for the expected error.
            QFAIL("no conversion error");
        } catch (const EConvertError& error) {
            // The message quotes the input unchanged: '81a0' is not a valid integer value; for an
            // empty text the quotes stand with nothing between them.
            QCOMPARE(QString::fromUtf8(error.what()), "'" + text + "' is not a valid integer value");
        }
    }

    // Only what follows the last dot of the file name is replaced: "Kestrovane.Demo.bin" keeps its
    // first dot. A dot in a directory is no extension, so for "/opt/demo.d/KestrovaneDemo" the new
    // one is appended. The result is upper case even where ".pdf" was there already.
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

    // The user's Documents folder as the desktop names it (user-dirs.dirs), or the home folder.
    void outputFileIsProposedInTheDocumentsFolder() {
        // A configuration of the test's own stands in for the user's, so the result does not
        // depend on the desktop of the machine. The blank in the folder name checks that such a
        // path is read whole.
        const QString config = QString::fromStdString(ScratchDirectory()) + QStringLiteral("/config");
        const QString documents = QString::fromStdString(ScratchDirectory()) + QStringLiteral("/Mes documents");
        QVERIFY(QDir().mkpath(config));
        QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(("XDG_DOCUMENTS_DIR=\"" + documents + "\"\n").toUtf8());
        // Closing writes the buffered line to disk before the folder is looked up.
        dirs.close();
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. The isNull test at the end uses this to unset it again or to put the old value
        // back.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        const QString pdf = QFileInfo(DemoPdf()).fileName();
        // The folder is named in the configuration but does not exist yet, so the home folder is
        // proposed. Once it has been made, the same call must give the folder itself; the order of
        // these steps is the test.
        QCOMPARE(TForm1::OutputFileName(), QDir::home().filePath(pdf));
        QVERIFY(QDir().mkpath(documents));
        QCOMPARE(TForm1::OutputFileName(), QDir(documents).filePath(pdf));
        // The window from init was built before the variable changed, so a second one is needed
        // whose save dialog starts from the new folder.
        const TRecordedForm fresh;
        const QFileDialog& save = Control<QFileDialog>(*fresh.Form, "SaveDialog1");
        QCOMPARE(save.acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(save.directory().absolutePath(), documents);
        QCOMPARE(save.defaultSuffix(), QStringLiteral("pdf"));
        QVERIFY(!save.isVisible());
        if (saved.isNull()) qunsetenv("XDG_CONFIG_HOME");
        else qputenv("XDG_CONFIG_HOME", saved);
    }

private:
    // Held by pointer so that it can be rebuilt for each test and stays at one address: the
    // functions it gives the form capture its this pointer to record messages and files.
    std::unique_ptr<TRecordedForm> FForm;
};

// Returns the result of qExec, which is 0 when every test passed.
int RunFormTests(int argc, char** argv) {
    TFormTests tests;
    return QTest::qExec(&tests, argc, argv);
}

}  // namespace kestrovane::test

#include "FormTests.moc"
