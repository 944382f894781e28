// Main of the shell window tests: the converter's own application object, so that errors
// escaping event handlers go through its notify, as in the program; otherwise the same
// environment as every test program (no display, no sound card, no version check, no
// power-off, settings and media in the build folder).

#include <gtest/gtest.h>

#include "app/ui/ExceptionHandler.h"
#include "fixtures/TestEnvironment.h"
#include "platform/MainThread.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    SetUpTestEnvironment(KELTO_BUILD_DIR);
    TKeltoApplication app(argc, argv);
    MainThread::Init();
    const int result = RUN_ALL_TESTS();
    MainThread::Shutdown();
    return result;
}
