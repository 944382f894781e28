// The library loader: file names, sets, private folders, failures and their texts.
// Every test runs in its own process (one test per process under ctest), so each starts
// with nothing loaded.

#include <dlfcn.h>
#include <link.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "fixtures/Fixtures.h"

namespace {

// Every library kind, so loops over it visit each kind once; the handle snapshot below indexes its
// array by int(k), which needs kLibraryKindCount to cover each value.
const TLibraryKind kAllKinds[] = {
    TLibraryKind::libAVCodec, TLibraryKind::libAVDevice, TLibraryKind::libAVFilter,
    TLibraryKind::libAVFormat, TLibraryKind::libAVUtil, TLibraryKind::libSwScale,
    TLibraryKind::libSwResample, TLibraryKind::libSDL};

// The kinds EngineLibs holds: every kind except libAVDevice and libSDL, which the set test below
// checks are outside it.
const TLibraryKind kEngineKinds[] = {
    TLibraryKind::libAVCodec, TLibraryKind::libAVFilter, TLibraryKind::libAVFormat,
    TLibraryKind::libAVUtil, TLibraryKind::libSwScale, TLibraryKind::libSwResample};

// Path of the shared object behind a module handle.
std::string ModulePath(void* handle) {
    // RTLD_DI_LINKMAP fills in the loader's link_map entry, whose l_name is the path the module
    // was loaded from; a null handle or a failed query gives an empty string.
    link_map* map = nullptr;
    if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    return map->l_name;
}

// The system's copy of a library, as the dynamic loader finds it.
std::string SystemPath(const std::string& name) {
    // RTLD_LOCAL keeps this probe's symbols out of the global namespace, and dlclose only drops
    // the reference it took, so a copy the loader already holds stays mapped; an unfound library
    // yields an empty path.
    void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string path = ModulePath(h);
    if (h) ::dlclose(h);
    return path;
}

}  // namespace

// Each FFmpeg file name ends in the major version from the headers the test is compiled with,
// while SDL's name is fixed.
TEST(MediaLibLoader, FileNamesFollowTheHeadersMajorVersions) {
    const struct {
        TLibraryKind kind;
        std::string name;
    } cases[] = {
        {TLibraryKind::libAVCodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)},
        {TLibraryKind::libAVDevice, "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR)},
        {TLibraryKind::libAVFilter, "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR)},
        {TLibraryKind::libAVFormat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)},
        {TLibraryKind::libAVUtil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)},
        {TLibraryKind::libSwScale, "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR)},
        {TLibraryKind::libSwResample, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)},
        {TLibraryKind::libSDL, "libSDL2-2.0.so.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(TMediaLibLoader::LibFileName(c.kind), c.name);
    // Also pins the headers themselves to libavcodec major 59, so building against other headers
    // fails here.
    EXPECT_EQ(TMediaLibLoader::LibFileName(TLibraryKind::libAVCodec), "libavcodec.so.59");
}

TEST(MediaLibLoader, SetsHoldTheirKindsInOneByte) {
    // Both values fix the exact byte each set stores, and the Contains checks below confirm which
    // kinds are in or out.
    EXPECT_EQ(EngineLibs.Bits(), 0x7D);
    EXPECT_EQ(PlayerLibs.Bits(), 0xFD);
    EXPECT_FALSE(EngineLibs.Contains(TLibraryKind::libAVDevice));
    EXPECT_FALSE(EngineLibs.Contains(TLibraryKind::libSDL));
    EXPECT_TRUE(PlayerLibs.Contains(TLibraryKind::libSDL));
}

TEST(MediaLibLoader, LoadsThePlayerSetFromTheSystemAndFillsEveryTable) {
    TMediaLibLoader& loader = MediaLibLoader();
    // An empty library path makes every library come from the dynamic loader's normal search.
    loader.SetLibraryPath("");
    ASSERT_TRUE(loader.LoadLibs(PlayerLibs)) << loader.LastErrMsg();
    EXPECT_TRUE(loader.LibsLoaded(PlayerLibs));
    // libAVDevice is not in PlayerLibs, so loading that set leaves it alone.
    EXPECT_FALSE(loader.LibLoaded(TLibraryKind::libAVDevice));
    // A sample of each table, and a real call through it.
    EXPECT_NE(gAVCodec.avcodec_find_decoder, nullptr);
    EXPECT_NE(gAVFormat.avformat_open_input, nullptr);
    EXPECT_NE(gAVFilter.avfilter_graph_alloc, nullptr);
    EXPECT_NE(gSwScale.sws_scale, nullptr);
    EXPECT_NE(gSwResample.swr_convert, nullptr);
    EXPECT_NE(gSDL.SDL_OpenAudio, nullptr);
    // A real call, not just a non-null check: av_gcd(12, 18) must come back as 6 from the loaded
    // code.
    EXPECT_EQ(gAVUtil.av_gcd(12, 18), 6);
    // The runtime major version must equal the header's, so the library found matches the one
    // compiled against.
    EXPECT_EQ(AV_VERSION_MAJOR(gAVCodec.avcodec_version()), LIBAVCODEC_VERSION_MAJOR);
}

TEST(MediaLibLoader, LoadingTwiceTouchesNothing) {
    TMediaLibLoader& loader = MediaLibLoader();
    ASSERT_TRUE(loader.LoadLibs(EngineLibs)) << loader.LastErrMsg();
    void* handles[kLibraryKindCount];
    for (TLibraryKind k : kAllKinds) handles[int(k)] = loader.ModuleHandle(k);
    const auto openInput = gAVFormat.avformat_open_input;
    // A second load of a set that is already loaded must succeed without reopening anything, so
    // each handle and entry point compares equal to the snapshot.
    ASSERT_TRUE(loader.LoadLibs(EngineLibs));
    for (TLibraryKind k : kAllKinds) EXPECT_EQ(loader.ModuleHandle(k), handles[int(k)]);
    EXPECT_EQ(gAVFormat.avformat_open_input, openInput);
}

TEST(MediaLibLoader, UnloadClearsHandlesAndEntryPoints) {
    TMediaLibLoader& loader = MediaLibLoader();
    ASSERT_TRUE(loader.LoadLibs(PlayerLibs)) << loader.LastErrMsg();
    // PlayerLibs covers every kind loaded in this process, so afterwards no kind may keep a handle
    // and the tables' pointers are reset to null.
    loader.UnloadLibs(PlayerLibs);
    for (TLibraryKind k : kAllKinds) {
        EXPECT_FALSE(loader.LibLoaded(k));
        EXPECT_EQ(loader.ModuleHandle(k), nullptr);
    }
    EXPECT_EQ(gAVCodec.avcodec_find_decoder, nullptr);
    EXPECT_EQ(gAVUtil.av_log, nullptr);
    EXPECT_EQ(gSDL.SDL_Init, nullptr);
    // After an unload the same loader can load again and refill the tables.
    ASSERT_TRUE(loader.LoadLibs(EngineLibs)) << loader.LastErrMsg();
    EXPECT_NE(gAVCodec.avcodec_find_decoder, nullptr);
}

TEST(MediaLibLoader, PrefersPrivateCopiesAndLoadsTheirDependenciesFirst) {
    // A private folder with its own copies of avutil and swresample (which needs avutil):
    // both come from the folder, the rest from the system.
    const QString folder = Fixtures::ScratchDir("loader_private");
    for (TLibraryKind k : {TLibraryKind::libAVUtil, TLibraryKind::libSwResample}) {
        const std::string name = TMediaLibLoader::LibFileName(k);
        // The private copies are the system's own files under their canonical names; an empty
        // SystemPath result makes the copy, and the test, fail.
        ASSERT_TRUE(QFile::copy(QString::fromStdString(SystemPath(name)),
                                folder + "/" + QString::fromStdString(name)));
    }
    TMediaLibLoader& loader = MediaLibLoader();
    // No trailing slash here, while the failure test below passes one: both forms must work.
    loader.SetLibraryPath(folder.toStdString());
    ASSERT_TRUE(loader.LoadLibs(EngineLibs)) << loader.LastErrMsg();
    const std::string privateUtil = folder.toStdString() + "/" + TMediaLibLoader::LibFileName(TLibraryKind::libAVUtil);
    EXPECT_EQ(ModulePath(loader.ModuleHandle(TLibraryKind::libAVUtil)), privateUtil);
    EXPECT_EQ(ModulePath(loader.ModuleHandle(TLibraryKind::libSwResample)),
              folder.toStdString() + "/" + TMediaLibLoader::LibFileName(TLibraryKind::libSwResample));
    // rfind(prefix, 0) is 0 only when the path starts with the folder, so this asserts avcodec
    // came from elsewhere.
    EXPECT_NE(ModulePath(loader.ModuleHandle(TLibraryKind::libAVCodec)).rfind(folder.toStdString(), 0), 0u);
    // swresample was linked against the private avutil already in memory.
    Dl_info info{};
    // dladdr names the file holding the code av_log points to, which must be the private avutil.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(gAVUtil.av_log), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), privateUtil);
}

TEST(MediaLibLoader, BrokenSoundLibraryFailsThePlayerSetAndKeepsTheEngineLibraries) {
    TMediaLibLoader& loader = MediaLibLoader();
    // The engine set was loaded earlier by somebody else.
    ASSERT_TRUE(loader.LoadLibs(EngineLibs)) << loader.LastErrMsg();

    const QString folder = Fixtures::ScratchDir("loader_no_sdl");
    const QString sdl = folder + "/" + QString::fromStdString(TMediaLibLoader::LibFileName(TLibraryKind::libSDL));
    // A file with SDL's name whose contents are plain text, so opening it fails inside the dynamic
    // loader.
    QFile broken(sdl);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a shared object");
    broken.close();

    // The folder is given with a trailing slash, yet the expected path has a single slash (folder
    // + "/" + name), so the loader must not double it.
    loader.SetLibraryPath(folder.toStdString() + "/");
    EXPECT_FALSE(loader.LoadLibs(PlayerLibs));
    // Library failures report the full path tried, then dlerror's text after the colon.
    const std::string expected = "Load library " + sdl.toStdString() + " error: ";
    EXPECT_EQ(loader.LastErrMsg().substr(0, expected.size()), expected) << loader.LastErrMsg();
    EXPECT_GT(loader.LastErrMsg().size(), expected.size());  // dlerror()'s text follows
    // Only what this load added is taken back: the engine's libraries stay loaded and usable.
    EXPECT_FALSE(loader.LibLoaded(TLibraryKind::libSDL));
    // One missing kind makes the whole set count as not loaded.
    EXPECT_FALSE(loader.LibsLoaded(PlayerLibs));
    for (TLibraryKind k : kEngineKinds) EXPECT_TRUE(loader.LibLoaded(k)) << int(k);
    ASSERT_NE(gAVCodec.avcodec_open2, nullptr);
    // Not only are the engine pointers kept, they still work: the MPEG-4 decoder lookup returns a
    // decoder.
    EXPECT_NE(gAVCodec.avcodec_find_decoder(AV_CODEC_ID_MPEG4), nullptr);

    // The message stays after a later success.
    const std::string message = loader.LastErrMsg();
    // A successful load does not clear LastErrMsg; the old failure text is still returned.
    EXPECT_TRUE(loader.LoadLibs(EngineLibs)) << loader.LastErrMsg();
    EXPECT_EQ(loader.LastErrMsg(), message);
}

TEST(MediaLibLoader, MissingExportNamesTheFunctionAndTheFile) {
    TMediaLibLoader& loader = MediaLibLoader();
    // A folder whose avcodec copy lacks the export named by KELTO_STUB_MISSING_EXPORT.
    loader.SetLibraryPath(KELTO_TEST_LIBS_DIR "/missing-export");
    EXPECT_FALSE(loader.LoadLibs(EngineLibs));
    // Function failures name the symbol and the bare file name joined by "@", not the full path
    // used for library failures.
    const std::string expected = std::string("Load function ") + KELTO_STUB_MISSING_EXPORT + "@" +
                                 TMediaLibLoader::LibFileName(TLibraryKind::libAVCodec) + " error: ";
    EXPECT_EQ(loader.LastErrMsg().substr(0, expected.size()), expected) << loader.LastErrMsg();
    EXPECT_NE(loader.LastErrMsg().find("undefined symbol"), std::string::npos) << loader.LastErrMsg();
    EXPECT_FALSE(loader.LibLoaded(TLibraryKind::libAVCodec));
    EXPECT_EQ(loader.ModuleHandle(TLibraryKind::libAVCodec), nullptr);
    EXPECT_EQ(gAVCodec.avcodec_find_decoder, nullptr);  // nothing of the stub is kept
    // Nothing was loaded before in this process, so a failed set load must leave every engine kind
    // unloaded, including those that opened fine.
    for (TLibraryKind k : kEngineKinds) EXPECT_FALSE(loader.LibLoaded(k)) << int(k);
}

TEST(MediaLibLoader, EntryPointErrorsNameTheSymbolAndTheFile) {
    // A handle to the test program itself, where neither name below exists, so each lookup fails.
    void* self = ::dlopen(nullptr, RTLD_NOW);
    try {
        // The last argument chooses the wording: true reports a variable, false a function.
        ResolveEntryPoint(self, "libkelto.so", "kelto_no_such_variable", true);
        FAIL() << "no error";
    } catch (const TLibraryLoadError& e) {
        // rfind(text, 0) == 0 is a starts-with check; dlerror's text may follow.
        EXPECT_EQ(e.message.rfind("Load variable kelto_no_such_variable@libkelto.so error: ", 0), 0u)
            << e.message;
    }
    try {
        ResolveEntryPoint(self, "libkelto.so", "kelto_no_such_function", false);
        FAIL() << "no error";
    } catch (const TLibraryLoadError& e) {
        EXPECT_EQ(e.message.rfind("Load function kelto_no_such_function@libkelto.so error: ", 0), 0u)
            << e.message;
    }
}
