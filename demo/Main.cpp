#include "Main.h"

#include "RtfWriter.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

namespace {

// Where the window stands on the screen (its frame's top left corner).
constexpr QPoint KDesignPosition{237, 138};

// The text of a multi-line edit as the platform gives it: its lines joined by CR LF.
std::string LinesText(const QPlainTextEdit& memo) {
    return memo.toPlainText().split(u'\n').join(QStringLiteral("\r\n")).toUtf8().toStdString();
}

std::string FileSystemName(const QString& fileName) { return QFile::encodeName(fileName).toStdString(); }

}  // namespace

int StrToInt(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    bool valid = at < text.size();
    long long value = 0;
    for (; valid && at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') {
            valid = false;
        } else {
            value = value * 10 + (c - u'0');
            if (value > static_cast<long long>(INT_MAX) + (negative ? 1 : 0)) valid = false;
        }
    }
    if (!valid) throw EConvertError(("'" + text + "' is not a valid integer value").toStdString());
    return static_cast<int>(negative ? -value : value);
}

QString PdfFileNameFor(const QString& executable) {
    const qsizetype dot = executable.lastIndexOf(u'.');
    const qsizetype slash = executable.lastIndexOf(u'/');
    if (dot > slash) return executable.left(dot) + QStringLiteral(".PDF");
    return executable + QStringLiteral(".PDF");
}

// The home folder where the Documents folder is missing, which the dialog could not show.
QString TForm1::OutputFileName() {
    QDir folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (!folder.exists()) folder = QDir::home();
    return folder.filePath(QFileInfo(PdfFileNameFor(QCoreApplication::applicationFilePath())).fileName());
}

bool TForm1::OpenWithDesktop(const QString& fileName) { return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)); }

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    ui.ProgressBar1->hide();  // shown while a conversion runs

    // Qt's dialog has no read-only check box to hide; an existing file (in an existing
    // directory) is required; the dialog can be resized.
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setSizeGripEnabled(true);
    // "Document Word|*.doc|Document Excel|*.xls|Document OpenOffice|*.od*|Tous les documents|*.*";
    // "*.*" is every file on Windows, which is "*" here.
    OpenDialog1->setNameFilters({QStringLiteral("Document Word (*.doc)"), QStringLiteral("Document Excel (*.xls)"),
                                 QStringLiteral("Document OpenOffice (*.od*)"), QStringLiteral("Tous les documents (*)")});
    OpenDialog1->selectNameFilter(OpenDialog1->nameFilters().constFirst());

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setNameFilters({QStringLiteral("Document PDF (*.pdf *.PDF)")});
    SaveDialog1->setDefaultSuffix(QStringLiteral("pdf"));
    SaveDialog1->setDirectory(QFileInfo(OutputFileName()).absolutePath());
    SaveDialog1->selectFile(OutputFileName());

    // "MS Sans Serif" is missing on Linux: the form description names Liberation Sans at 8 points
    // instead, and where that is missing too the style hint picks the system's sans-serif.
    QFont formFont = font();
    formFont.setStyleHint(QFont::SansSerif);
    setFont(formFont);
    setBackgroundRole(QPalette::Button);
    move(KDesignPosition);

    connect(ui.edOffice, &QLineEdit::textChanged, this, [this] { Handle([this] { edOfficeChange(ui.edOffice); }); });
    connect(ui.edPort, &QLineEdit::textChanged, this, [this] { Handle([this] { edOfficeChange(ui.edPort); }); });
    connect(ui.rbPrivate, &QRadioButton::toggled, this, [this] { Handle([this] { rbServerClick(ui.rbPrivate); }); });
    connect(ui.Button2, &QPushButton::clicked, this, [this] { Handle([this] { Button2Click(ui.Button2); }); });
    connect(ui.Button1, &QPushButton::clicked, this, [this] { Handle([this] { Button1Click(ui.Button1); }); });
    connect(ui.btOpenPdf, &QPushButton::clicked, this, [this] { Handle([this] { ShowPdf(FOutput); }); });
    connect(&FConversion, &QFutureWatcherBase::finished, this, [this] { ConversionFinished(); });

    OpenFile = OpenWithDesktop;
    ChooseOutput = [this] {
        if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return QString();
        return SaveDialog1->selectedFiles().constFirst();
    };
    ShowException = [this](const QString& message) {
        QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok, this);
        box.exec();
    };

    Handle([this] { FormCreate(this); });
}

// A conversion never outlives its window; the time limit bounds the wait.
TForm1::~TForm1() { FConversion.waitForFinished(); }

void TForm1::Handle(const std::function<void()>& handler) {
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    ShowException(message);
}

void TForm1::FormCreate(QObject*) {
    ui.RichEdit1->append(QStringLiteral("Cette ligne de texte est en noir."));
    ui.RichEdit1->setTextColor(QColor(255, 0, 0));
    ui.RichEdit1->append(QStringLiteral("Cette ligne de texte est en rouge."));
    ui.RichEdit1->setTextColor(QColor(0, 0, 255));
    ui.RichEdit1->append(QStringLiteral("Cette ligne de texte est en bleu."));
}

void TForm1::Button2Click(QObject*) {
    using kestrovane::demo::TConversion;
    TConversion conversion;
    conversion.PrivateServer = ui.rbPrivate->isChecked();
    if (!conversion.PrivateServer) {
        conversion.Port = StrToInt(ui.edPort->text());
        conversion.Host = ui.edOffice->text().toStdString();
    }
    conversion.TimeLimit = TimeLimit;
    const QString output = ChooseOutput();
    if (output.isEmpty()) return;
    FOutput = output;
    conversion.Output = FileSystemName(output);
    switch (ui.PageControl1->currentIndex()) {
    case 0:
        conversion.Source = TConversion::TSource::Text;
        conversion.Text = LinesText(*ui.Memo2);
        break;
    case 1:
        conversion.Source = TConversion::TSource::Text;
        conversion.Text = LinesText(*ui.Memo1);
        break;
    case 2:
        // Saved as RTF, the stream stands at its end and is handed over so.
        conversion.Source = TConversion::TSource::Stream;
        kestrovane::demo::SaveDocumentAsRtf(*ui.RichEdit1->document(), conversion.Stream);
        break;
    default:
        // An empty name still connects, then ends silently.
        if (!ui.edFileName->text().isEmpty()) {
            conversion.Source = TConversion::TSource::File;
            conversion.Text = FileSystemName(ui.edFileName->text());
        }
        break;
    }
    // Reports come from the worker; the window takes them in turn on its own thread.
    conversion.Progress = [this](const kestrovane::TProgress& progress) {
        QMetaObject::invokeMethod(this, [this, progress] { ShowProgress(progress); }, Qt::QueuedConnection);
    };
    ui.lbResult->hide();
    ui.Button2->setEnabled(false);
    ui.btOpenPdf->setEnabled(false);
    ui.ProgressBar1->setValue(0);
    ui.ProgressBar1->setFormat(QString());
    ui.ProgressBar1->show();
    FBusy.emplace();
    FConversion.setFuture(QtConcurrent::run(kestrovane::demo::Convert, std::move(conversion)));
}

void TForm1::ConversionFinished() {
    const kestrovane::demo::TConversionResult result = FConversion.result();
    FBusy.reset();
    ui.ProgressBar1->hide();
    ui.Button2->setEnabled(true);
    if (!result.Failure.empty()) return ShowException(QString::fromStdString(result.Failure));
    ui.btOpenPdf->setEnabled(result.Written);
    if (result.Written) Handle([this] { ShowPdf(FOutput); });
}

// In thousandths of the range, which may be bytes beyond an int; a phase's end fills the bar.
void TForm1::ShowProgress(const kestrovane::TProgress& progress) {
    const std::int64_t range = std::max<std::int64_t>(progress.Range, 1);
    const std::int64_t value =
        progress.Step == kestrovane::TProgress::TStep::Ended ? range : std::clamp<std::int64_t>(progress.Value, 0, range);
    ui.ProgressBar1->setValue(static_cast<int>(value * ui.ProgressBar1->maximum() / range));
    ui.ProgressBar1->setFormat(QString::fromUtf8(kestrovane::PhaseName(progress.Phase)) + QStringLiteral(" %p%"));
}

void TForm1::ShowPdf(const QString& fileName) {
    if (OpenFile(fileName)) return;
    ui.lbResult->setText(QStringLiteral("The PDF is written to %1; no application on this machine opens it.")
                             .arg(QDir::toNativeSeparators(fileName)));
    ui.lbResult->show();
}

void TForm1::Button1Click(QObject*) {
    if (OpenDialog1->exec() != QDialog::Accepted) return;
    const QStringList files = OpenDialog1->selectedFiles();
    if (!files.isEmpty()) ui.edFileName->setText(QFileInfo(files.constFirst()).absoluteFilePath());
}

void TForm1::rbServerClick(QObject*) {
    const bool atAddress = !ui.rbPrivate->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{ui.Label1, ui.edOffice, ui.Label2, ui.edPort, ui.lbOffice})
        control->setEnabled(atAddress);
}

// The command names the port of the port field too, so that it starts the office where the
// conversion will look for it.
void TForm1::edOfficeChange(QObject*) {
    ui.lbOffice->setText(QStringLiteral("il faut lancer office avec la commande : soffice --headless --accept=\"socket,host=") +
                         ui.edOffice->text() + QStringLiteral(",port=") + ui.edPort->text() + QStringLiteral(";urp;\""));
}
