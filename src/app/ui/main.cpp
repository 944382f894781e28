#include <clocale>

#include <QApplication>

#include "app/GlobalObject.h"
#include "app/ui/CoverWindow.h"
#include "app/ui/DirectoryChooser.h"
#include "app/ui/ExceptionHandler.h"
#include "app/ui/MainWindow.h"
#include "platform/Dialogs.h"
#include "platform/MainThread.h"

int main(int argc, char** argv) {
    // Errors escaping a window's handler are shown by the global exception handler.
    TKeltoApplication app(argc, argv);
    // The media libraries read and write decimal numbers with the C library's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(kAppTitle);
    MainThread::Init();
    TKeltoDialogs dialogs;
    SetCurrentDialogs(&dialogs);
    int result = 0;
    {
        // The splash is painted at once and stays until the main window shows.
        TfrmCover cover;
        cover.show();
        cover.repaint();
        QApplication::processEvents();
        TfrmMain window;
        cover.SetMainWindow(&window);
        window.show();
        result = QApplication::exec();
    }
    SetCurrentDialogs(nullptr);
    MainThread::Shutdown();
    return result;
}
