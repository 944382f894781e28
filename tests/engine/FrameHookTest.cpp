// Frame-hook plug-ins: loading, configuring, processing in list order, release, the
// failure codes, and lists that own their plug-ins apart.

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FrameHook.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"

namespace {

// Builds the path of a test hook library from its variant name, e.g. Plugin("full") gives
// KELTO_TEST_LIBS_DIR + "/hooks/hook_full.so"; the macro must be a string literal because it is
// joined to the literal that follows it.
std::string Plugin(const char* variant) {
    return std::string(KELTO_TEST_LIBS_DIR "/hooks/hook_") + variant + ".so";
}

// Fixture that loads the engine libraries and collects the logged error lines in errors, so each
// test can check the codes and the messages of a hook list.
class FrameHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test stops here, with the loader's message, if the engine libraries cannot be
        // loaded, since no plug-in can work without them.
        ASSERT_TRUE(MediaLibLoader().LoadLibs(EngineLibs)) << MediaLibLoader().LastErrMsg();
        // Turned off so that OnLog is not routed through the main thread; the tests read errors
        // right after each Add call.
        MediaLogger().TriggerEventInMainThread = false;
        MediaLogger().OnLog = [this](const void*, uint32_t, TLogLevel level, const std::string& msg) {
            // Only lines whose level compares at or below llError are kept, that is llError and
            // the levels ordered before it.
            if (level <= llError) errors.push_back(msg);
        };
    }
    void TearDown() override {
        // Releases the fixture's list even when an assertion ended the test early, then detaches
        // the handler because it captures this.
        hooks.Release();
        MediaLogger().OnLog = nullptr;
    }
    // Turns the strings into an argv whose pointers point into args' own buffers; args is taken by
    // value, so they stay valid for the whole list.Add call. argv[0] is the plug-in path and the
    // rest are its arguments.
    static int Add(TFrameHooks& list, std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return list.Add(int(argv.size()), argv.data());
    }
    int Add(std::vector<std::string> args) { return Add(hooks, std::move(args)); }
    TFrameHooks hooks;
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(FrameHookTest, PluginsProcessInOrderAndReleaseReportsTheirWork) {
    // Each instance gets the address of an int as hex text (PRIxPTR, no "0x" prefix); the test
    // expects the plug-in to have written its work count there after release.
    int releasedA = -1, releasedB = -1;
    char addrA[32], addrB[32];
    std::snprintf(addrA, sizeof addrA, "%" PRIxPTR, reinterpret_cast<uintptr_t>(&releasedA));
    std::snprintf(addrB, sizeof addrB, "%" PRIxPTR, reinterpret_cast<uintptr_t>(&releasedB));
    // The same plug-in named twice is loaded once but configured twice.
    ASSERT_EQ(Add({Plugin("full"), "3", addrA}), 0);
    // The second instance of the same library gets 10 and its own address, so the list holds two
    // configured entries.
    ASSERT_EQ(Add({Plugin("full"), "10", addrB}), 0);
    EXPECT_EQ(hooks.Count(), 2);

    uint8_t plane[4] = {100, 0, 0, 0};
    // One plane of four bytes, the first set to 100; the three other planes are null with 0 in the
    // second array.
    KeltoHookPicture picture{{plane, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
    // Two calls that differ only in the last argument (0, then 40000).
    hooks.Process(&picture, 0, 2, 2, 0);
    hooks.Process(&picture, 0, 2, 2, 40000);
    // Each call has both instances add their number to the first byte: 100 + (3 + 10) per call,
    // twice, gives 126.
    EXPECT_EQ(plane[0], 100 + 2 * (3 + 10));

    // Release empties the list, and each instance reports 2, its number of Process calls.
    hooks.Release();
    EXPECT_EQ(hooks.Count(), 0);
    EXPECT_EQ(releasedA, 2);
    EXPECT_EQ(releasedB, 2);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FrameHookTest, FailuresGiveTheirCodesAndMessages) {
    const std::string missing = "/nonexistent/hook.so";
    const struct {
        std::vector<std::string> args;
        int code;
        std::string message;  // start of the logged error line
    } cases[] = {
        {{missing}, -1, missing},
        {{Plugin("noprocess")}, -2, "Failed to find Process entrypoint in " + Plugin("noprocess")},
        {{Plugin("noconfigure"), "5"}, -2, "Failed to find Configure entrypoint in " + Plugin("noconfigure")},
        {{Plugin("badconfigure")}, -22, "Failed to Configure " + Plugin("badconfigure")},
    };
    for (const auto& c : cases) {
        // Cleared per case so that each failing Add must log exactly one line.
        errors.clear();
        EXPECT_EQ(Add(c.args), c.code) << c.args[0];
        ASSERT_EQ(errors.size(), 1u) << c.args[0];
        // rfind(prefix, 0) == 0 checks that the logged line starts with the expected text.
        EXPECT_EQ(errors[0].rfind(c.message, 0), 0u) << errors[0];
    }
    // An empty argument list gets -2, the same code as a missing entry point, and adds nothing.
    EXPECT_EQ(hooks.Add(0, nullptr), -2);
    EXPECT_EQ(hooks.Count(), 0);
    // Without further arguments, a plug-in without Configure is fine.
    EXPECT_EQ(Add({Plugin("noconfigure")}), 0);
    // The bare Add of the noconfigure plug-in is the only entry, since none of the failures added
    // one.
    EXPECT_EQ(hooks.Count(), 1);
}

// Two tasks each hold a list: releasing one leaves the other's plug-ins working, and a
// list that goes away releases what it still holds.
TEST_F(FrameHookTest, EachListOwnsItsPlugins) {
    int releasedA = -1, releasedB = -1;
    char addrA[32], addrB[32];
    std::snprintf(addrA, sizeof addrA, "%" PRIxPTR, reinterpret_cast<uintptr_t>(&releasedA));
    std::snprintf(addrB, sizeof addrB, "%" PRIxPTR, reinterpret_cast<uintptr_t>(&releasedB));
    uint8_t plane[4] = {0, 0, 0, 0};
    KeltoHookPicture picture{{plane, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
    {
        // other lives only in this block; its destructor at the closing brace must release its
        // plug-in, which the last check proves.
        TFrameHooks other;
        ASSERT_EQ(Add({Plugin("full"), "1", addrA}), 0);
        ASSERT_EQ(Add(other, {Plugin("full"), "20", addrB}), 0);
        // The fixture's list adds 1 once and other adds 20 twice: 0 + 1 + 20 + 20 = 41.
        hooks.Process(&picture, 0, 2, 2, 0);
        other.Process(&picture, 0, 2, 2, 0);
        other.Process(&picture, 0, 2, 2, 40000);
        EXPECT_EQ(plane[0], 1 + 2 * 20);

        // Releasing the fixture's list reports 1 call for its instance and leaves the instance in
        // other untouched.
        hooks.Release();
        EXPECT_EQ(releasedA, 1);
        EXPECT_EQ(releasedB, -1);  // not released with the first list
        EXPECT_EQ(other.Count(), 1);
        // other still processes after the first list's release: 41 + 20 = 61.
        other.Process(&picture, 0, 2, 2, 80000);
        EXPECT_EQ(plane[0], 1 + 3 * 20);
    }
    // The instance of other reports 3 calls once other is destroyed at the end of the block.
    EXPECT_EQ(releasedB, 3);
}
