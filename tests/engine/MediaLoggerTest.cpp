// The logger: level conversion and filtering, line assembly per thread, the prefix of
// library messages, and delivery on the main thread.

#include <atomic>
#include <barrier>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "platform/MainThread.h"

namespace {

// One delivery as OnLog saw it, plus whether that call ran on the main thread.
struct TLine {
    const void* sender;
    uint32_t thread;
    TLogLevel level;
    std::string text;
    bool onMainThread;
};

// Collects what the logger delivers.
class LoggerTest : public ::testing::Test {
protected:
    // The libraries are loaded first because the tests call av_log and the other entry points
    // through the tables; each test starts at llInfo with main-thread delivery switched on.
    void SetUp() override {
        ASSERT_TRUE(MediaLibLoader().LoadLibs(EngineLibs)) << MediaLibLoader().LastErrMsg();
        logger().SetLogLevel(llInfo);
        logger().TriggerEventInMainThread = true;
        // The callback may run on worker threads, so lines is only touched under lock.
        logger().OnLog = [this](const void* sender, uint32_t tid, TLogLevel level, const std::string& msg) {
            std::lock_guard<std::mutex> g(lock);
            lines.push_back({sender, tid, level, msg, MainThread::IsMainThread()});
        };
    }
    // The callback captures this, so it must be removed before the fixture is destroyed or later
    // log calls would reach a dead object.
    void TearDown() override { logger().OnLog = nullptr; }
    static TMediaLogger& logger() { return MediaLogger(); }
    // Returns a copy taken under the lock, so callers can read it while other threads still log.
    std::vector<TLine> Lines() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<TLine> lines;
};

}  // namespace

TEST(MediaLogLevels, ConvertBothWays) {
    const struct {
        int media;
        TLogLevel level;
    } cases[] = {{-8, llQuiet}, {0, llPanic},    {8, llFatal},    {12, llFatal},
                 {16, llError}, {24, llWarning}, {32, llInfo},    {40, llVerbose},
                 {47, llVerbose}, {48, llDebug}, {56, llDebug},   {-16, llQuiet}};
    for (const auto& c : cases) EXPECT_EQ(MediaLevelToLogLevel(c.media), c.level) << c.media;
    // Every TLogLevel survives the round trip through its library value and back.
    for (int l = llQuiet; l <= llDebug; ++l)
        EXPECT_EQ(MediaLevelToLogLevel(LogLevelToMediaLevel(TLogLevel(l))), l);
    EXPECT_EQ(LogLevelToMediaLevel(llQuiet), -8);
    EXPECT_EQ(LogLevelToMediaLevel(llDebug), 48);
}

TEST_F(LoggerTest, SetLogLevelByNameTakesNamesAndNumbers) {
    logger().SetLogLevelByName("warning");
    EXPECT_EQ(logger().LogLevel(), llWarning);
    // The level is passed on to the library too: warning is 24 on both the logger and
    // av_log_get_level.
    EXPECT_EQ(MediaLogLevel(), 24);
    EXPECT_EQ(gAVUtil.av_log_get_level(), 24);
    logger().SetLogLevelByName("DEBUG");
    EXPECT_EQ(logger().LogLevel(), llDebug);
    // A number is read as a library value and converted: "12" becomes llFatal, which maps back to
    // 8.
    logger().SetLogLevelByName("12");
    EXPECT_EQ(logger().LogLevel(), llFatal);
    EXPECT_EQ(MediaLogLevel(), 8);
    EXPECT_THROW(logger().SetLogLevelByName("loud"), std::invalid_argument);
    // Partly numeric text such as "12x" is rejected as a whole, and a rejected name leaves the
    // current level unchanged.
    EXPECT_THROW(logger().SetLogLevelByName("12x"), std::invalid_argument);
    EXPECT_EQ(logger().LogLevel(), llFatal);
}

TEST_F(LoggerTest, LibraryPiecesFormOneLineWithThePrefixOfTheFirstPiece) {
    AVFormatContext* ctx = gAVFormat.avformat_alloc_context();
    ASSERT_NE(ctx, nullptr);
    // Text without a newline is kept pending; the next piece completes the line, and only the
    // first piece's context supplies the "[name @ address]" prefix.
    gAVUtil.av_log(ctx, AV_LOG_INFO, "abc");
    gAVUtil.av_log(ctx, AV_LOG_INFO, "def%d\n", 7);
    // A null context adds no prefix, and text holding several newlines becomes one line per
    // newline with the newlines stripped.
    gAVUtil.av_log(nullptr, AV_LOG_WARNING, "one\ntwo\n");
    auto got = Lines();
    ASSERT_EQ(got.size(), 3u);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%s @ %p]", ctx->av_class->item_name(ctx), static_cast<void*>(ctx));
    EXPECT_EQ(got[0].text, std::string(prefix) + "abcdef7");
    EXPECT_EQ(got[0].level, llInfo);
    // Library lines are sent with the logger itself as sender and the calling thread's id.
    EXPECT_EQ(got[0].sender, &logger());
    EXPECT_EQ(got[0].thread, CurrentThreadID());
    EXPECT_EQ(got[1].text, "one");
    EXPECT_EQ(got[2].text, "two");
    EXPECT_EQ(got[2].level, llWarning);
    gAVFormat.avformat_free_context(ctx);
}

TEST_F(LoggerTest, LibraryLinesAboveTheLevelAreDropped) {
    logger().SetLogLevel(llWarning);
    // At llWarning an info message (32) is above the level and dropped, while an error (16)
    // passes.
    gAVUtil.av_log(nullptr, AV_LOG_INFO, "info\n");
    gAVUtil.av_log(nullptr, AV_LOG_ERROR, "error\n");
    auto got = Lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "error");
    EXPECT_EQ(got[0].level, llError);
}

TEST_F(LoggerTest, ThreadsKeepTheirOwnPendingText) {
    // Two threads write the halves of their lines in turn; each line stays whole.
    std::barrier step(2);
    auto writer = [&](const char* first, const char* second) {
        gAVUtil.av_log(nullptr, AV_LOG_INFO, "%s", first);
        step.arrive_and_wait();
        step.arrive_and_wait();
        gAVUtil.av_log(nullptr, AV_LOG_INFO, "%s\n", second);
    };
    // Delivery happens on the writing threads, because the main thread sits in join and services
    // no deliveries.
    logger().TriggerEventInMainThread = false;
    std::thread a(writer, "a1-", "a2");
    std::thread b(writer, "b1-", "b2");
    a.join();
    b.join();
    auto got = Lines();
    ASSERT_EQ(got.size(), 2u);
    std::vector<std::string> texts{got[0].text, got[1].text};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts[0], "a1-a2");
    EXPECT_EQ(texts[1], "b1-b2");
    // Each line carries the id of the thread that wrote it.
    EXPECT_NE(got[0].thread, got[1].thread);
}

TEST_F(LoggerTest, WorkerLinesAreDeliveredOnTheMainThread) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        gAVUtil.av_log(nullptr, AV_LOG_ERROR, "from worker\n");
        logger().Log(nullptr, llError, "own message");
        done = true;
    });
    // The lines are delivered on the main thread, so they can only arrive while it waits here
    // rather than blocking in join.
    ASSERT_TRUE(MainThread::WaitFor([&] { return done.load(); }, std::chrono::seconds(10)));
    worker.join();
    auto got = Lines();
    ASSERT_EQ(got.size(), 2u);
    for (const TLine& l : got) EXPECT_TRUE(l.onMainThread) << l.text;
    EXPECT_NE(got[0].thread, CurrentThreadID());  // the id is the logging thread's
    EXPECT_EQ(got[1].text, "own message");
}

TEST_F(LoggerTest, OwnMessagesFollowTheLevelWithVerboseAlwaysShownUnlessQuiet) {
    const int sender = 0;
    const struct {
        TLogLevel current;
        TLogLevel message;
        bool delivered;
    } cases[] = {{llInfo, llInfo, true},       {llInfo, llError, true},   {llInfo, llVerbose, true},
                 {llInfo, llDebug, false},     {llError, llWarning, false}, {llError, llVerbose, true},
                 {llQuiet, llVerbose, false},  {llDebug, llDebug, true}};
    for (const auto& c : cases) {
        // Messages sent from the main thread are delivered before LogFmt returns, which is what
        // lets Lines() be checked straight after the call.
        lines.clear();
        logger().SetLogLevel(c.current);
        logger().LogFmt(&sender, c.message, "message %d", int(c.message));
        auto got = Lines();
        EXPECT_EQ(got.size(), c.delivered ? 1u : 0u) << int(c.current) << " " << int(c.message);
        if (!got.empty()) {
            EXPECT_EQ(got[0].sender, &sender);
            EXPECT_EQ(got[0].text, "message " + std::to_string(int(c.message)));
        }
    }
}

// A second TMediaLogger throws logic_error from its constructor, and MediaLogger() still returns
// the first instance.
TEST(MediaLoggerInstance, OnlyOneMayExist) {
    TMediaLogger& first = MediaLogger();
    try {
        TMediaLogger second;
        FAIL() << "a second logger was created";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Allow creating only one instance of TMediaLogger.");
    }
    EXPECT_EQ(&MediaLogger(), &first);
}

// ---- damage watch ----

// The first error-level message logged for the watched demuxer and decoder contexts, also
// through the copies that frame threads decode in, whatever the log level; nothing of other
// contexts, of lower levels, or after a context is unwatched.
TEST_F(LoggerTest, DamageWatchKeepsTheFirstErrorOfItsOwnContexts) {
    MediaLogger().HookLog();
    // With the logger quiet nothing is delivered, showing the watch records errors regardless of
    // the level.
    logger().SetLogLevel(llQuiet);
    AVFormatContext* demuxer = gAVFormat.avformat_alloc_context();
    AVFormatContext* stranger = gAVFormat.avformat_alloc_context();
    AVCodecContext* decoder = gAVCodec.avcodec_alloc_context3(nullptr);
    AVCodecContext* copy = gAVCodec.avcodec_alloc_context3(nullptr);
    ASSERT_TRUE(demuxer && stranger && decoder && copy);
    {
        // The watch lives only in this block, so the code after it runs with the watch destroyed.
        TDamageWatch watch;
        watch.Watch(demuxer);
        watch.WatchDecoder(decoder);
        copy->opaque = decoder->opaque;  // what a frame thread's copy carries

        const struct {
            const char* Name;
            void* Context;
            int Level;
            bool Counts;
        } cases[] = {
            {"another demuxer", stranger, AV_LOG_ERROR, false},
            {"a warning", demuxer, AV_LOG_WARNING, false},
            {"the decoder's copy", copy, AV_LOG_ERROR, true},
            {"the demuxer", demuxer, AV_LOG_ERROR, true},
            {"the decoder, fatal", decoder, AV_LOG_FATAL, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            // Clearing before each case keeps an earlier case's message from counting.
            watch.Clear();
            gAVUtil.av_log(c.Context, c.Level, "broken at %d\n", 7);
            if (c.Counts)
                EXPECT_NE(watch.FirstMessage().find("] broken at 7"), std::string::npos) << watch.FirstMessage();
            else
                EXPECT_EQ(watch.FirstMessage(), "");
        }
        // The first message stays.
        watch.Clear();
        gAVUtil.av_log(demuxer, AV_LOG_ERROR, "first\n");
        gAVUtil.av_log(demuxer, AV_LOG_ERROR, "second\n");
        EXPECT_NE(watch.FirstMessage().find("first"), std::string::npos) << watch.FirstMessage();
        // Unwatched, the decoder and its copies no longer count.
        watch.Clear();
        watch.Unwatch(decoder);
        // After Unwatch, the decoder and the copy sharing its opaque value are both ignored.
        gAVUtil.av_log(copy, AV_LOG_ERROR, "after the cut\n");
        gAVUtil.av_log(decoder, AV_LOG_ERROR, "after the cut\n");
        EXPECT_EQ(watch.FirstMessage(), "");
    }
    // A watch that is gone leaves nothing behind: logging on its contexts is harmless.
    gAVUtil.av_log(demuxer, AV_LOG_ERROR, "no watch\n");
    gAVFormat.avformat_free_context(demuxer);
    gAVFormat.avformat_free_context(stranger);
    gAVCodec.avcodec_free_context(&decoder);
    gAVCodec.avcodec_free_context(&copy);
    // Back to the fixture's level for whatever runs next.
    logger().SetLogLevel(llInfo);
}
