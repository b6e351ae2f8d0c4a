// A window of the demonstration whose seams record: the messages of unhandled errors instead
// of message boxes, and the files it would have the system open instead of opening them (as if
// a viewer had opened them); its PDF goes beside the test program, as if chosen in the dialog.
#pragma once

#include "Main.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <memory>
#include <string>
#include <stdexcept>

class QObject;

namespace kestrovane::test {

// The window's control of that name and class, as the form description made it.
template <class T>
T& Control(const QWidget& form, const char* name) {
    T* control = form.findChild<T*>(QLatin1String(name));
    if (!control) throw std::logic_error(std::string("no control ") + name);
    return *control;
}

// The PDF that the window writes: beside this test program, which has no extension.
inline QString DemoPdf() { return QCoreApplication::applicationFilePath() + QStringLiteral(".PDF"); }

struct TRecordedForm {
    std::unique_ptr<TForm1> Form = std::make_unique<TForm1>();
    QStringList Messages;
    QStringList Opened;

    TRecordedForm() {
        Form->ShowException = [this](const QString& message) { Messages << message; };
        Form->OpenFile = [this](const QString& fileName) {
            Opened << fileName;
            return true;
        };
        Form->ChooseOutput = [] { return DemoPdf(); };
    }
    TForm1* operator->() const { return Form.get(); }

    // Until the window has handled the end of its conversion: the button is enabled again.
    bool ConversionEnded() const {
        // Far beyond the window's own time limit, which ends every conversion first.
        constexpr int KGenerousMs = 300'000;
        return QTest::qWaitFor([this] { return Control<QPushButton>(*Form, "Button2").isEnabled(); }, KGenerousMs);
    }
    // Clicks "Convert to PDF" and waits for the end of the conversion.
    bool Convert() const {
        QTest::mouseClick(&Control<QPushButton>(*Form, "Button2"), Qt::LeftButton);
        return ConversionEnded();
    }
};

// Each test class runs through QTest::qExec from main.
int RunFormTests(int argc, char** argv);
int RunConversionTests(int argc, char** argv);
int RunRtfWriterTests(int argc, char** argv);

}  // namespace kestrovane::test
