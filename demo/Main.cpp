#include "Main.h"

#include "RtfWriter.h"
#include "ui_Main.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QResizeEvent>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <climits>
#include <exception>
#include <initializer_list>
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

QString TForm1::OutputFileName() { return PdfFileNameFor(QCoreApplication::applicationFilePath()); }

TForm1::TForm1(QWidget* parent) : QWidget(parent), FUi(std::make_unique<Ui::TForm1>()) {
    FUi->setupUi(this);
    PageControl1 = FUi->PageControl1;
    TabSheet1 = FUi->TabSheet1;
    TabSheet2 = FUi->TabSheet2;
    TabSheet3 = FUi->TabSheet3;
    Memo1 = FUi->Memo1;
    RichEdit1 = FUi->RichEdit1;
    edFileName = FUi->edFileName;
    Button1 = FUi->Button1;
    Panel1 = FUi->Panel1;
    Label1 = FUi->Label1;
    Label2 = FUi->Label2;
    edOffice = FUi->edOffice;
    edPort = FUi->edPort;
    Button2 = FUi->Button2;
    lbOffice = FUi->lbOffice;
    TabSheet4 = FUi->TabSheet4;
    Memo2 = FUi->Memo2;
    ProgressBar1 = FUi->ProgressBar1;
    ProgressBar1->hide();  // shown while a conversion runs

    // Qt has no non-visual dialog component in a form description: OpenDialog1 is made here.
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

    // "MS Sans Serif" is missing on Linux: the form description names Liberation Sans at 8 points
    // instead, and where that is missing too the style hint picks the system's sans-serif.
    QFont formFont = font();
    formFont.setStyleHint(QFont::SansSerif);
    setFont(formFont);
    // Labels size themselves to their captions (AutoSize), lbOffice keeps its width.
    Label1->adjustSize();
    Label2->adjustSize();
    setBackgroundRole(QPalette::Button);
    move(KDesignPosition);

    FDesignSize = size();
    for (QWidget* control : std::initializer_list<QWidget*>{Memo2, Memo1, RichEdit1})
        FAnchored.emplace_back(control, control->geometry());

    connect(edOffice, &QLineEdit::textChanged, this, [this] { Handle([this] { edOfficeChange(edOffice); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Handle([this] { Button2Click(Button2); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { Handle([this] { Button1Click(Button1); }); });
    connect(&FConversion, &QFutureWatcherBase::finished, this, [this] { ConversionFinished(); });

    OpenFile = [](const QString& fileName) { QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)); };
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

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Anchored on all four sides: the control grows and shrinks with the window.
    const QSize change = event->size() - FDesignSize;
    for (const auto& [control, design] : FAnchored)
        control->setGeometry(design.x(), design.y(), std::max(0, design.width() + change.width()),
                             std::max(0, design.height() + change.height()));
}

void TForm1::FormCreate(QObject*) {
    RichEdit1->append(QStringLiteral("Cette ligne de texte est en noir."));
    RichEdit1->setTextColor(QColor(255, 0, 0));
    RichEdit1->append(QStringLiteral("Cette ligne de texte est en rouge."));
    RichEdit1->setTextColor(QColor(0, 0, 255));
    RichEdit1->append(QStringLiteral("Cette ligne de texte est en bleu."));
}

void TForm1::Button2Click(QObject*) {
    using kestrovane::demo::TConversion;
    TConversion conversion;
    conversion.Port = StrToInt(edPort->text());
    conversion.Host = edOffice->text().toStdString();
    conversion.TimeLimit = TimeLimit;
    conversion.Output = FileSystemName(OutputFileName());
    switch (PageControl1->currentIndex()) {
    case 0:
        conversion.Source = TConversion::TSource::Text;
        conversion.Text = LinesText(*Memo2);
        break;
    case 1:
        conversion.Source = TConversion::TSource::Text;
        conversion.Text = LinesText(*Memo1);
        break;
    case 2:
        // Saved as RTF, the stream stands at its end and is handed over so.
        conversion.Source = TConversion::TSource::Stream;
        kestrovane::demo::SaveDocumentAsRtf(*RichEdit1->document(), conversion.Stream);
        break;
    default:
        // An empty name still connects, then ends silently.
        if (!edFileName->text().isEmpty()) {
            conversion.Source = TConversion::TSource::File;
            conversion.Text = FileSystemName(edFileName->text());
        }
        break;
    }
    // Reports come from the worker; the window takes them in turn on its own thread.
    conversion.Progress = [this](const kestrovane::TProgress& progress) {
        QMetaObject::invokeMethod(this, [this, progress] { ShowProgress(progress); }, Qt::QueuedConnection);
    };
    Button2->setEnabled(false);
    ProgressBar1->setValue(0);
    ProgressBar1->setFormat(QString());
    ProgressBar1->show();
    FBusy.emplace();
    FConversion.setFuture(QtConcurrent::run(kestrovane::demo::Convert, std::move(conversion)));
}

void TForm1::ConversionFinished() {
    const kestrovane::demo::TConversionResult result = FConversion.result();
    FBusy.reset();
    ProgressBar1->hide();
    Button2->setEnabled(true);
    Handle([&] {
        if (result.Error) std::rethrow_exception(result.Error);
        if (result.Written) OpenFile(OutputFileName());
    });
}

// In thousandths of the range, which may be bytes beyond an int; a phase's end fills the bar.
void TForm1::ShowProgress(const kestrovane::TProgress& progress) {
    const std::int64_t range = std::max<std::int64_t>(progress.Range, 1);
    const std::int64_t value =
        progress.Step == kestrovane::TProgress::TStep::Ended ? range : std::clamp<std::int64_t>(progress.Value, 0, range);
    ProgressBar1->setValue(static_cast<int>(value * ProgressBar1->maximum() / range));
    ProgressBar1->setFormat(QString::fromUtf8(kestrovane::PhaseName(progress.Phase)) + QStringLiteral(" %p%"));
}

void TForm1::Button1Click(QObject*) {
    if (OpenDialog1->exec() != QDialog::Accepted) return;
    const QStringList files = OpenDialog1->selectedFiles();
    if (!files.isEmpty()) edFileName->setText(QFileInfo(files.constFirst()).absoluteFilePath());
}

void TForm1::edOfficeChange(QObject*) {
    lbOffice->setText(QStringLiteral("il faut lancer office avec la commande : soffice  -accept=\"socket,host=") +
                      edOffice->text() + QStringLiteral(",port=8100;urp;\""));
}
