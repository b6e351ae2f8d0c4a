// Program start-up of KestrovaneDemo: the application object, Form1 as the main
// window, and the message loop until that window is closed.
#include "Main.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TForm1 form;
    Form1 = &form;
    form.show();
    const int result = QApplication::exec();
    Form1 = nullptr;
    return result;
}
