// Button2Click against the real office server (and a loopback listener where no server must be
// reached, or where it never answers): the four sources, the silent end on an empty file name,
// the failures with what failed where, the note on a PDF that nothing opens, and a window that
// stays responsive while its conversion runs on a worker; the user's private server, started for
// the window.
#include "DemoFixture.h"
#include "FakePeer.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "Process.h"
#include "Skip.h"
#include "platform/Loopback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <kestrovane/office/WarmServer.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <unistd.h>

namespace kestrovane::test {

using namespace kestrovane::harness;

namespace {

struct TColourCount {
    int Red = 0;
    int Blue = 0;
    int Dark = 0;
};

// An environment variable set while the object lives, then as it was.
class TVariable {
public:
    TVariable(const char* name, const std::string& value) : FName(name) {
        if (const char* previous = std::getenv(name)) FPrevious = previous;
        ::setenv(name, value.c_str(), 1);
    }
    ~TVariable() {
        if (FPrevious) ::setenv(FName, FPrevious->c_str(), 1);
        else ::unsetenv(FName);
    }
    TVariable(const TVariable&) = delete;
    TVariable& operator=(const TVariable&) = delete;

private:
    const char* FName;
    std::optional<std::string> FPrevious;
};

// Renders the first page of the PDF at 50 dots per inch and counts red, blue and dark pixels.
TColourCount CountColours(const QString& pdf) {
    const std::string prefix = ScratchDirectory() + "/page";
    const TProcessResult render =
        RunProcess({"pdftoppm", "-png", "-r", "50", "-f", "1", "-l", "1", "-singlefile", pdf.toStdString(), prefix});
    if (render.ExitCode != 0) qWarning("pdftoppm: %s", render.Errors.c_str());
    QImage image(QString::fromStdString(prefix + ".png"));
    TColourCount count;
    image = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
            // The hue that clearly dominates, also on the anti-aliased edges of the letters.
            if (r >= 150 && r - g >= 90 && r - b >= 90) ++count.Red;
            if (b >= 150 && b - r >= 90 && b - g >= 90) ++count.Blue;
            if (std::max({r, g, b}) <= 100) ++count.Dark;
        }
    return count;
}

}  // namespace

class TConversionTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The server starts once for the whole program.
        Office();
    }

    void init() {
        QFile::remove(DemoPdf());
        FForm = std::make_unique<TRecordedForm>();
        FForm->Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm->Form.get()));
        Control<QLineEdit>(*FForm->Form, "edOffice").setText(QString::fromStdString(Office().Host()));
        Control<QLineEdit>(*FForm->Form, "edPort").setText(QString::number(Office().Port()));
    }
    void cleanup() { FForm.reset(); }
    void cleanupTestCase() { QFile::remove(DemoPdf()); }

    void portWithALetter_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("letter after") << "x" << "";
        QTest::newRow("letter before") << "" << "p";
        QTest::newRow("decimal point") << ".0" << "";
    }

    void portWithALetter() {
        QFETCH(QString, suffix);
        QFETCH(QString, prefix);
        // A listener on the very port: a lenient conversion would connect to it.
        TFakeServer listener(HandshakeScript());
        TForm1& form = *FForm->Form;
        const QString port = prefix + QString::number(listener.Port()) + suffix;
        Control<QLineEdit>(form, "edOffice").setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(form, "edPort").setText(port);
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(1);

        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages, QStringList{"'" + port + "' is not a valid integer value"});
        QVERIFY(FForm->Opened.isEmpty());
        QTest::qWait(300);
        QVERIFY(!listener.Accepted());
        QVERIFY(!QFile::exists(DemoPdf()));

        // Called directly, the handler raises the conversion error.
        try {
            form.Button2Click(&Control<QPushButton>(form, "Button2"));
            QFAIL("no conversion error");
        } catch (const EConvertError&) {
        }
        QVERIFY(!listener.Accepted());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void emptyFileNameEndsSilently() {
        TForm1& form = *FForm->Form;
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(3);
        QVERIFY(Control<QLineEdit>(form, "edFileName").text().isEmpty());
        QVERIFY(FForm->Convert());
        QVERIFY(FForm->Messages.isEmpty());
        QVERIFY(FForm->Opened.isEmpty());
        QVERIFY(!QFile::exists(DemoPdf()));
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void emptyFileNameStillConnects() {
        // The same click against a scripted server: it connects, shakes hands and goes.
        TFakeServer server(HandshakeScript());
        TForm1& form = *FForm->Form;
        Control<QLineEdit>(form, "edOffice").setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(form, "edPort").setText(QString::number(server.Port()));
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(3);
        QVERIFY(FForm->Convert());
        QVERIFY(FForm->Messages.isEmpty());
        QVERIFY(server.Accepted());
        QVERIFY(server.Received().size() >= 7);  // the handshake and the bootstrap calls
        QVERIFY(FForm->Opened.isEmpty());
        QVERIFY(!QFile::exists(DemoPdf()));
    }

    void convertsEachPage_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<bool>("coloured");

        QTest::newRow("0 about text")
            << 0 << ""
            << QStringList{"Cette démonstration convertit un texte, un texte mis en forme ou un document au format PDF.",
                           "puis indiquez 127.0.0.1 et le même port ci-dessus.",
                           "Sous Linux, soffice se trouve dans /usr/bin/ (paquet libreoffice).",
                           "Programme de démonstration"}
            << QStringList{"Texte libre"} << false;
        QTest::newRow("1 simple text") << 1 << "" << QStringList{"Texte libre sans mise en forme"}
                                       << QStringList{"Kestrovane", "rtf1"} << false;
        QTest::newRow("2 rich text") << 2 << ""
                                     << QStringList{"Cette ligne de texte est en noir.", "Cette ligne de texte est en rouge.",
                                                    "Cette ligne de texte est en bleu."}
                                     << QStringList{"rtf1", "colortbl", "\\cf"} << true;
        QTest::newRow("3 local file") << 3 << QString::fromStdString(CorpusFile("tables.docx"))
                                      << QStringList{"INNER TABLE", "paragraph before the table", "Row 2, Column 3"}
                                      << QStringList{} << false;
    }

    void convertsEachPage() {
        QFETCH(int, page);
        QFETCH(QString, fileName);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        QFETCH(bool, coloured);
        TForm1& form = *FForm->Form;
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(page);
        Control<QLineEdit>(form, "edFileName").setText(fileName);

        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages, QStringList());
        QCOMPARE(FForm->Opened, QStringList{DemoPdf()});
        QVERIFY(QFile::exists(DemoPdf()));
        QCOMPARE(PdfPages(DemoPdf().toStdString()), 1);
        const QString text = QString::fromStdString(PdfText(DemoPdf().toStdString()));
        for (const QString& phrase : expected) QVERIFY2(text.contains(phrase), qPrintable(phrase + " in: " + text));
        for (const QString& phrase : absent) QVERIFY2(!text.contains(phrase), qPrintable(phrase + " in: " + text));

        const TColourCount colours = CountColours(DemoPdf());
        qInfo("pixels at 50 dpi: %d red, %d blue, %d dark", colours.Red, colours.Blue, colours.Dark);
        QVERIFY(colours.Dark > 0);
        if (coloured) {
            QVERIFY2(colours.Red > 0, "no red pixels");
            QVERIFY2(colours.Blue > 0, "no blue pixels");
        } else {
            QCOMPARE(colours.Red, 0);
            QCOMPARE(colours.Blue, 0);
        }
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // The server's reports reach the bar on the window's thread while the conversion runs;
    // the bar goes when it ends.
    void progressBarFollowsTheServer() {
        TForm1& form = *FForm->Form;
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(3);
        Control<QLineEdit>(form, "edFileName").setText(QString::fromStdString(CorpusFile("long-manual.docx")));
        QProgressBar& bar = Control<QProgressBar>(form, "ProgressBar1");
        QStringList formats;
        bool shownThroughout = true;
        int last = 0;
        connect(&bar, &QProgressBar::valueChanged, this, [&](int value) {
            if (!formats.contains(bar.format())) formats << bar.format();
            shownThroughout = shownThroughout && bar.isVisible();
            last = value;
        });
        QVERIFY(!bar.isVisible());
        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages, QStringList());
        QCOMPARE(formats, (QStringList{"loading %p%", "exporting %p%"}));
        QVERIFY(shownThroughout);
        QCOMPARE(last, bar.maximum());
        QVERIFY(!bar.isVisible());
        QVERIFY(PdfPages(DemoPdf().toStdString()) > 10);
    }

    void secondConversionOverwritesTheFirst() {
        TForm1& form = *FForm->Form;
        // Something larger than any of these PDFs stands there first.
        {
            QFile old(DemoPdf());
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4 << 20, 'x'));
        }
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(1);
        QVERIFY(FForm->Convert());
        QVERIFY(QFileInfo(DemoPdf()).size() < (4 << 20));
        QVERIFY(QString::fromStdString(PdfText(DemoPdf().toStdString())).contains("Texte libre sans mise en forme"));

        Control<QPlainTextEdit>(form, "Memo1").setPlainText(QStringLiteral("Deuxième conversion\nsur deux lignes"));
        QVERIFY(FForm->Convert());
        const QString text = QString::fromStdString(PdfText(DemoPdf().toStdString()));
        QVERIFY2(text.contains("Deuxième conversion sur deux lignes"), qPrintable(text));
        QVERIFY(!text.contains("Texte libre"));
        QCOMPARE(FForm->Opened, QStringList({DemoPdf(), DemoPdf()}));
        QVERIFY(FForm->Messages.isEmpty());
    }

    void unreachableServerIsReported() {
        TForm1& form = *FForm->Form;
        const int port = kestrovane::FreeLoopbackPort();
        Control<QLineEdit>(form, "edOffice").setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(form, "edPort").setText(QString::number(port));
        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages.size(), 1);
        qInfo("message: %s", qPrintable(FForm->Messages.first()));
        // What failed and where, then the system's own text.
        const QString context = QStringLiteral("Connecting to the office server at 127.0.0.1:%1 failed: ").arg(port);
        QVERIFY2(FForm->Messages.first().startsWith(context), qPrintable(FForm->Messages.first()));
        QVERIFY(FForm->Messages.first().size() > context.size());
        QVERIFY(FForm->Opened.isEmpty());
        QVERIFY(!QFile::exists(DemoPdf()));
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void silentServerEndsAtTheTimeLimit() {
        // It accepts and never says a word: only the time limit ends the conversion.
        TFakeServer silent({TFakeServer::Silence()});
        TForm1& form = *FForm->Form;
        form.TimeLimit = std::chrono::seconds{3};
        Control<QLineEdit>(form, "edOffice").setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(form, "edPort").setText(QString::number(silent.Port()));
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(1);
        QPushButton& button = Control<QPushButton>(form, "Button2");
        int ticksWhileConverting = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ticksWhileConverting += button.isEnabled() ? 0 : 1; });
        timer.start(50);

        QTest::mouseClick(&button, Qt::LeftButton);
        // The click has returned while the conversion waits: the window is busy, not frozen.
        QVERIFY(!button.isEnabled());
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QTest::keyClicks(&Control<QLineEdit>(form, "edOffice"), QStringLiteral("9"));
        QVERIFY(Control<QLabel>(form, "lbOffice").text().contains(QStringLiteral("host=127.0.0.19,")));
        QVERIFY(!button.isEnabled());

        QVERIFY(FForm->ConversionEnded());
        QVERIFY2(ticksWhileConverting >= 2, qPrintable(QString::number(ticksWhileConverting)));
        QVERIFY(silent.Accepted());
        QCOMPARE(FForm->Messages.size(), 1);
        QVERIFY2(FForm->Messages.first().startsWith(
                     QStringLiteral("Connecting to the office server at 127.0.0.1:%1 failed: Timeout after 3 s").arg(silent.Port())),
                 qPrintable(FForm->Messages.first()));
        QVERIFY(FForm->Opened.isEmpty());
        QVERIFY(!QFile::exists(DemoPdf()));
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // The button works again: the next conversion goes to the real server.
        FForm->Messages.clear();
        Control<QLineEdit>(form, "edOffice").setText(QString::fromStdString(Office().Host()));
        Control<QLineEdit>(form, "edPort").setText(QString::number(Office().Port()));
        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages, QStringList());
        QCOMPARE(FForm->Opened, QStringList{DemoPdf()});
    }

    void closingTheWindowWaitsForItsConversion() {
        TFakeServer silent({TFakeServer::Silence()});
        TForm1& form = *FForm->Form;
        form.TimeLimit = std::chrono::seconds{2};
        Control<QLineEdit>(form, "edOffice").setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(form, "edPort").setText(QString::number(silent.Port()));
        QTest::mouseClick(&Control<QPushButton>(form, "Button2"), Qt::LeftButton);
        QVERIFY(!Control<QPushButton>(form, "Button2").isEnabled());

        FForm->Form.reset();
        // Nothing of the ended conversion reaches the recorder afterwards, and the cursor is back.
        QCoreApplication::processEvents();
        QVERIFY(FForm->Messages.isEmpty());
        QVERIFY(FForm->Opened.isEmpty());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(silent.Accepted());
    }

    void missingFileIsReportedBeforeTheOutputIsCreated() {
        TForm1& form = *FForm->Form;
        const QString missing = QString::fromStdString(ScratchDirectory()) + "/no-such-document.docx";
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(3);
        Control<QLineEdit>(form, "edFileName").setText(missing);
        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages.size(), 1);
        const QString context = QStringLiteral("Loading %1 on the office server at %2:%3 failed: ")
                                    .arg(missing, QString::fromStdString(Office().Host()), QString::number(Office().Port()));
        QVERIFY2(FForm->Messages.first().startsWith(context), qPrintable(FForm->Messages.first()));
        QVERIFY2(FForm->Messages.first().mid(context.size()).contains("no-such-document.docx"), qPrintable(FForm->Messages.first()));
        QVERIFY(FForm->Opened.isEmpty());
        QVERIFY(!QFile::exists(DemoPdf()));

        // The window carries on: the next conversion works.
        FForm->Messages.clear();
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(1);
        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages, QStringList());
        QCOMPARE(FForm->Opened, QStringList{DemoPdf()});
    }

    // Without a desktop viewer (Qt's offscreen platform has none) the window says where the PDF
    // is; the next conversion that a viewer opens takes the note away.
    void aPdfThatNothingOpensIsNamedInTheWindow() {
        if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
            constexpr const char* reason = "a desktop launcher is installed here: it would open the PDF";
            if (!kestrovane::test::MaySkip(QTest::currentTestFunction(), "desktop-launcher", reason)) QFAIL(reason);
            QSKIP(reason);
        }
        TForm1& form = *FForm->Form;
        QLabel& note = Control<QLabel>(form, "lbResult");
        form.OpenFile = TForm1::OpenWithDesktop;
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(1);
        QVERIFY(!note.isVisible());

        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages, QStringList());
        QVERIFY(QFile::exists(DemoPdf()));
        QVERIFY(note.isVisible());
        QCOMPARE(note.text(), QStringLiteral("The PDF is written to %1; no application on this machine opens it.")
                                  .arg(QDir::toNativeSeparators(DemoPdf())));
        QVERIFY(form.rect().contains(QRect(note.mapTo(&form, QPoint(0, 0)), note.size())));

        form.OpenFile = [this](const QString& fileName) {
            FForm->Opened << fileName;
            return true;
        };
        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Opened, QStringList{DemoPdf()});
        QVERIFY(!note.isVisible());
    }

    // The PDF goes where the user chose it; a cancelled choice converts nothing; the button
    // opens the last PDF again, and is off while none is written.
    void thePdfGoesWhereChosenAndOpensAgainWithTheButton() {
        TForm1& form = *FForm->Form;
        QPushButton& open = Control<QPushButton>(form, "btOpenPdf");
        QVERIFY(!open.isEnabled());
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(1);

        form.ChooseOutput = [] { return QString(); };
        QTest::mouseClick(&Control<QPushButton>(form, "Button2"), Qt::LeftButton);
        QVERIFY(Control<QPushButton>(form, "Button2").isEnabled());
        QCOMPARE(FForm->Opened, QStringList());

        const QString chosen = QString::fromStdString(ScratchDirectory()) + QStringLiteral("/chosen.pdf");
        form.ChooseOutput = [chosen] { return chosen; };
        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages, QStringList());
        QVERIFY(PdfText(chosen.toStdString()).find("Texte libre") != std::string::npos);
        QCOMPARE(FForm->Opened, QStringList{chosen});
        QVERIFY(open.isEnabled());
        QTest::mouseClick(&open, Qt::LeftButton);
        QCOMPARE(FForm->Opened, (QStringList{chosen, chosen}));

        form.ChooseOutput = [] { return QStringLiteral("/nonexistent-folder/out.pdf"); };
        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages.size(), 1);
        QVERIFY(!open.isEnabled());
    }

    // With the private choice the window starts the user's private server and converts on it,
    // whatever the address and port fields say. The test has a runtime folder of its own, so
    // that the user's warm servers are left alone, and the keeper of this build.
    void privateServerConverts() {
        const std::string runtime = ScratchDirectory() + "/demo-runtime";
        QVERIFY(QDir(QString::fromStdString(runtime)).removeRecursively());
        QVERIFY(QDir().mkpath(QString::fromStdString(runtime)));
        QVERIFY(QFile::setPermissions(QString::fromStdString(runtime),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const TVariable runtimeFolder("XDG_RUNTIME_DIR", runtime);
        const TVariable keeper("KESTROVANE_KEEPER", KESTROVANE_KEEPER_PROGRAM);
        // Whatever the checks find.
        struct TStopsThePrivateServer {
            ~TStopsThePrivateServer() { office::StopWarmServer(0); }
        } const stopsThePrivateServer;
        TForm1& form = *FForm->Form;
        Control<QRadioButton>(form, "rbPrivate").click();
        Control<QLineEdit>(form, "edPort").setText(QStringLiteral("not a port"));
        Control<QTabWidget>(form, "PageControl1").setCurrentIndex(1);

        QVERIFY(FForm->Convert());
        QCOMPARE(FForm->Messages, QStringList());
        const std::optional<office::TWarmServerState> server = office::FindWarmServer(0);
        QVERIFY(server);
        QCOMPARE(server->Conversions, 1);
        QCOMPARE(FForm->Opened, QStringList{DemoPdf()});
        QCOMPARE(PdfPages(DemoPdf().toStdString()), 1);
        QVERIFY(PdfText(DemoPdf().toStdString()).find("Texte libre sans mise en forme") != std::string::npos);
    }

private:
    std::unique_ptr<TRecordedForm> FForm;
};

int RunConversionTests(int argc, char** argv) {
    TConversionTests tests;
    return QTest::qExec(&tests, argc, argv);
}

}  // namespace kestrovane::test

#include "ConversionTests.moc"
