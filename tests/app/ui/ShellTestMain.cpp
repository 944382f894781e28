// Main of the shell window tests: the converter's own application object, so that errors
// escaping event handlers go through its notify, as in the program; otherwise the same
// environment as every test program (no display, no sound card, no version check, no
// power-off, settings and media in the build folder).

#include <gtest/gtest.h>

#include "app/ui/ExceptionHandler.h"
#include "platform/MainThread.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto setDefault = [](const char* name, const char* value) {
        if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
    };
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("SDL_AUDIODRIVER", "dummy");
    setDefault("KELTO_VERSION_URL", "");
    setDefault("KELTO_NO_POWEROFF", "1");
    setDefault("KELTO_TEST_MEDIA_DIR", KELTO_BUILD_DIR "/test-media");
    setDefault("KELTO_TEST_WORK_DIR", KELTO_BUILD_DIR "/test-work");
    qputenv("XDG_CONFIG_HOME", KELTO_BUILD_DIR "/test-config");
    TKeltoApplication app(argc, argv);
    MainThread::Init();
    const int result = RUN_ALL_TESTS();
    MainThread::Shutdown();
    return result;
}
