// The unit Main of the demonstration program: the window TForm1 and its five handlers. The form
// description is Main.ui.
#pragma once

#include "Conversion.h"
#include "ui_Main.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

class QFileDialog;

// The platform's conversion error, raised by StrToInt.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strict string-to-integer conversion: an optional sign and decimal digits, nothing else, in
// the range of int. Otherwise raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(const QString& text);

// The output file of a conversion for the given executable: its extension (from the last dot
// of the file name) replaced by ".PDF", or ".PDF" appended when the name has none.
QString PdfFileNameFor(const QString& executable);

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The handlers. They raise their errors; the signals that call them go through
    // Handle, the equivalent of the platform's default handler. Button2Click takes
    // what it converts from the controls and hands the conversion to a worker thread: the
    // button stays disabled until the result (the PDF opened or its place shown, or the error
    // shown) is handled here on the window's thread.
    void FormCreate(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void edOfficeChange(QObject* Sender);
    // The choice of server: the address, the port and the instruction only for a server at an
    // address; a private one is started for the user.
    void rbServerClick(QObject* Sender);

    // Seams for the tests. OpenFile has the system open a file with its default application
    // and says whether it could (OpenWithDesktop); ShowException shows an unhandled error's
    // message in a message box.
    std::function<bool(const QString& fileName)> OpenFile;
    std::function<void(const QString& message)> ShowException;
    // Where the PDF goes: the save dialog (SaveDialog1) by default; empty when the user cancels,
    // and nothing is converted.
    std::function<QString()> ChooseOutput;

    // Bounds the connect and every call of a conversion: a slow or silent server ends it with
    // the time-out error instead of keeping the button disabled for ever.
    std::chrono::seconds TimeLimit{120};

    // What the save dialog proposes first: the executable's PDF name (PdfFileNameFor) in the
    // user's Documents folder, or in the home folder where there is none.
    static QString OutputFileName();
    // Qt's desktop services; false where no application opens the file.
    static bool OpenWithDesktop(const QString& fileName);

private:
    // Runs a handler for a signal: an exception ends it and its message is shown.
    void Handle(const std::function<void()>& handler);
    // The end of Button2Click's conversion, on the window's thread.
    void ConversionFinished();
    // A report of the conversion, delivered to the window's thread.
    void ShowProgress(const kestrovane::TProgress& progress);
    // Opens the written PDF with the desktop's viewer, or says in the window where it is when
    // nothing could: after each conversion, and again with btOpenPdf.
    void ShowPdf(const QString& fileName);

    // The busy cursor while a conversion runs.
    class TBusyCursor {
    public:
        TBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
        ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
        TBusyCursor(const TBusyCursor&) = delete;
        TBusyCursor& operator=(const TBusyCursor&) = delete;
    };

    Ui::TForm1 ui;
    // Qt has no non-visual dialog component in a form description: made by the constructor.
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    // The PDF of the conversion under way, then of the last one written.
    QString FOutput;
    QFutureWatcher<kestrovane::demo::TConversionResult> FConversion;
    std::optional<TBusyCursor> FBusy;
};
