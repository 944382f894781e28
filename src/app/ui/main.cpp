#include <clocale>

#include "app/GlobalObject.h"
#include "app/ui/ExceptionHandler.h"
#include "app/ui/MainWindow.h"
#include "app/ui/QtDialogs.h"
#include "platform/Dialogs.h"
#include "platform/MainThread.h"

int main(int argc, char** argv) {
    // Errors escaping a window's handler are shown by the global exception handler.
    TKeltoApplication app(argc, argv);
    // The media libraries read and write decimal numbers with the C library's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(kAppTitle);
    MainThread::Init();
    TQtDialogs dialogs;
    SetCurrentDialogs(&dialogs);
    int result = 0;
    {
        TfrmMain window;
        window.show();
        result = QApplication::exec();
    }
    SetCurrentDialogs(nullptr);
    MainThread::Shutdown();
    return result;
}
