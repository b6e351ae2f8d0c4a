// Program start-up of KestrovaneDemo: the application object, the form as the main window, and
// the message loop until that window is closed.
#include "Main.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TForm1 form;
    form.show();
    return QApplication::exec();
}
