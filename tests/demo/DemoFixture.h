// A window of the demonstration whose seams record: the messages of unhandled errors instead
// of message boxes, and the files it would have the system open instead of opening them.
#pragma once

#include "Main.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

class QObject;

namespace kestrovane::test {

struct TRecordedForm {
    std::unique_ptr<TForm1> Form = std::make_unique<TForm1>();
    QStringList Messages;
    QStringList Opened;

    TRecordedForm() {
        Form->ShowException = [this](const QString& message) { Messages << message; };
        Form->OpenFile = [this](const QString& fileName) { Opened << fileName; };
    }
    TForm1* operator->() const { return Form.get(); }
};

// The PDF that the window writes: beside this test program, which has no extension.
inline QString DemoPdf() { return QCoreApplication::applicationFilePath() + QStringLiteral(".PDF"); }

// Each test class runs through QTest::qExec from main.
int RunFormTests(int argc, char** argv);
int RunConversionTests(int argc, char** argv);
int RunRtfWriterTests(int argc, char** argv);

}  // namespace kestrovane::test
