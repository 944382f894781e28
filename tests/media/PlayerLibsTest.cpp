// Loading the player's library set when the engine's libraries are already loaded: a
// failure (here an SDL library without its entry points) takes back only what the player's
// load added. Its own program: the player's set must not be loaded yet.

#include <gtest/gtest.h>

#include <string>

#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "fixtures/Fixtures.h"
#include "media/PreviewPlayer.h"

namespace {

TEST(PlayerLibraryLoad, AFailedPlayerLoadLeavesTheEngineLibrariesLoadedAndUsable) {
    TMediaLibLoader& loader = MediaLibLoader();
    if (loader.LibLoaded(TLibraryKind::libSDL)) GTEST_SKIP() << "SDL already loaded in this process";
    loader.SetLibraryPath("");
    ASSERT_TRUE(loader.LoadLibs(EngineLibs)) << loader.LastErrMsg();

    TPreviewPlayer player;
    EXPECT_FALSE(player.LoadAVLib(KELTO_BROKEN_SDL_DIR));
    EXPECT_NE(player.LastErrMsg().find("SDL_"), std::string::npos) << player.LastErrMsg();
    EXPECT_FALSE(player.AVLibLoaded());
    EXPECT_FALSE(loader.LibLoaded(TLibraryKind::libSDL));
    ASSERT_TRUE(loader.LibsLoaded(EngineLibs));

    // The engine's tables still work: a file opens and its pictures decode.
    const QString path = Fixtures::Path("video_only.mp4");
    AVFormatContext* ic = nullptr;
    ASSERT_GE(gAVFormat.avformat_open_input(&ic, path.toUtf8().constData(), nullptr, nullptr), 0);
    EXPECT_GE(gAVFormat.avformat_find_stream_info(ic, nullptr), 0);
    EXPECT_EQ(gAVFormat.av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0), 0);
    gAVFormat.avformat_close_input(&ic);
    loader.SetLibraryPath("");
}

}  // namespace
