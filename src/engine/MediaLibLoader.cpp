/*
 * Loads the FFmpeg media libraries and SDL at run time with dlopen, and fills one global table of
 * function pointers per library from the symbol lists in the libfuncs .inc files. TMediaLibLoader
 * keeps a handle and a resolved flag for each library kind. LoadLib opens the shared object,
 * preferring a copy in libraryPath_, and then resolves the table through the kind's row in
 * kLibraries; UnloadLib undoes both steps in reverse. LoadLibs walks a set in dependency order
 * and, on failure, rolls back only what it loaded itself. Loading libavutil hooks the media
 * logger, and loading libavformat registers the unicode protocol.
 */
#include "engine/MediaLibLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cassert>

#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "engine/UnicodeProtocol.h"
#include "platform/Format.h"

// Each table stays all-null until its library's loader assigns it, and is reset to an empty table
// on unload, so a null pointer in it means the library is not resolved.
TAVCodecTable gAVCodec;
TAVDeviceTable gAVDevice;
TAVFilterTable gAVFilter;
TAVFormatTable gAVFormat;
TAVUtilTable gAVUtil;
TSwScaleTable gSwScale;
TSwResampleTable gSwResample;
TSDLTable gSDL;

namespace {

// Casts the raw dlsym address to the exact pointer type of the table field. A missing symbol
// throws TLibraryLoadError from ResolveEntryPoint, so Resolve never leaves a slot silently null.
template <class Pointer>
void Resolve(void* handle, const std::string& file, const char* name, Pointer& slot) {
    slot = reinterpret_cast<Pointer>(ResolveEntryPoint(handle, file, name, false));
}

// Each name listed in an .inc file expands to one Resolve call into the local table. The table is
// copied to the global only after every symbol has resolved, so a throw partway through leaves the
// global table as it was.
#define KELTO_FUNCTION(name) Resolve(handle, file, #name, table.name);
void LoadAVCodec(const std::string& file, void* handle) {
    TAVCodecTable table;
#include "engine/libfuncs/avcodec.inc"
    gAVCodec = table;
}
void LoadAVDevice(const std::string& file, void* handle) {
    TAVDeviceTable table;
#include "engine/libfuncs/avdevice.inc"
    gAVDevice = table;
    // Called through the freshly assigned global table, only after all symbols have resolved.
    gAVDevice.avdevice_register_all();
}
void LoadAVFilter(const std::string& file, void* handle) {
    TAVFilterTable table;
#include "engine/libfuncs/avfilter.inc"
    gAVFilter = table;
}
void LoadAVFormat(const std::string& file, void* handle) {
    TAVFormatTable table;
#include "engine/libfuncs/avformat.inc"
    gAVFormat = table;
}
void LoadAVUtil(const std::string& file, void* handle) {
    TAVUtilTable table;
#include "engine/libfuncs/avutil.inc"
    gAVUtil = table;
}
void LoadSwScale(const std::string& file, void* handle) {
    TSwScaleTable table;
#include "engine/libfuncs/swscale.inc"
    gSwScale = table;
}
void LoadSwResample(const std::string& file, void* handle) {
    TSwResampleTable table;
#include "engine/libfuncs/swresample.inc"
    gSwResample = table;
}
void LoadSDL(const std::string& file, void* handle) {
    TSDLTable table;
#include "engine/libfuncs/sdl.inc"
    gSDL = table;
}
#undef KELTO_FUNCTION

// One row per library kind: the shared-object base name, the major version suffix, and the
// functions that fill and clear its global table.
struct TLibraryItem {
    TLibraryKind kind;
    const char* baseName;
    int version;  // major version of the shared object name
    void (*load)(const std::string& file, void* handle);
    void (*unload)();
};

// Looked up as kLibraries[int(kind)], so the rows must stay in the order of the TLibraryKind
// values; the kind field plays no part in the lookup.
const TLibraryItem kLibraries[kLibraryKindCount] = {
    {TLibraryKind::libAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, LoadAVCodec,
     [] { gAVCodec = {}; }},
    {TLibraryKind::libAVDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR, LoadAVDevice,
     [] { gAVDevice = {}; }},
    {TLibraryKind::libAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR, LoadAVFilter,
     [] { gAVFilter = {}; }},
    {TLibraryKind::libAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR, LoadAVFormat,
     [] { gAVFormat = {}; }},
    {TLibraryKind::libAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR, LoadAVUtil,
     [] { gAVUtil = {}; }},
    {TLibraryKind::libSwScale, "swscale", LIBSWSCALE_VERSION_MAJOR, LoadSwScale,
     [] { gSwScale = {}; }},
    {TLibraryKind::libSwResample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR, LoadSwResample,
     [] { gSwResample = {}; }},
    {TLibraryKind::libSDL, "SDL2-2.0", 0, LoadSDL, [] { gSDL = {}; }},
};

// A library copied into the private folder finds its own dependencies only when they are
// already loaded, so a set is loaded from the bottom of the dependency tree upwards.
const TLibraryKind kDependencyOrder[kLibraryKindCount] = {
    TLibraryKind::libAVUtil,   TLibraryKind::libSwResample, TLibraryKind::libSwScale,
    TLibraryKind::libAVCodec,  TLibraryKind::libAVFormat,   TLibraryKind::libAVFilter,
    TLibraryKind::libAVDevice, TLibraryKind::libSDL,
};

// Only an existing regular file counts; a directory or a missing path makes LoadLib fall back to
// the bare file name.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// dlerror returns null when no error is pending, hence the fallback text.
std::string DlError() {
    const char* e = ::dlerror();
    return e ? e : "unknown error";
}

}  // namespace

// dlerror is cleared first so that the text read after a failed dlsym belongs to this lookup. A
// symbol whose address is null is treated as missing. The variable flag only changes the wording
// of the thrown message.
void* ResolveEntryPoint(void* handle, const std::string& file, const char* name,
                        bool variable) {
    ::dlerror();
    void* p = ::dlsym(handle, name);
    if (!p) {
        std::string why = DlError();
        throw TLibraryLoadError{Format(variable ? "Load variable %s@%s error: %s"
                                                : "Load function %s@%s error: %s",
                                       name, file.c_str(), why.c_str())};
    }
    return p;
}

TMediaLibLoader::TMediaLibLoader() = default;
TMediaLibLoader::~TMediaLibLoader() = default;

// Builds "lib" + base name + ".so." + major. SDL's version 0 gives "libSDL2-2.0.so.0", and an
// avcodec major of 58 would give "libavcodec.so.58".
std::string TMediaLibLoader::LibFileName(TLibraryKind kind) {
    const TLibraryItem& item = kLibraries[int(kind)];
    std::string name = std::string("lib") + item.baseName + ".so";
    if (item.version >= 0) name += "." + std::to_string(item.version);
    return name;
}

// A kind counts as loaded only when its object is open and its table is resolved; an open handle
// with a failed resolve does not count.
bool TMediaLibLoader::LibLoaded(TLibraryKind kind) const {
    const TLibraryStatus& s = status_[int(kind)];
    return s.handle != nullptr && s.resolved;
}

// True only if every kind in the set is loaded; an empty set is a precondition breach caught by
// the assert.
bool TMediaLibLoader::LibsLoaded(TLibrarySet set) const {
    assert(!set.Empty());
    for (int k = 0; k < kLibraryKindCount; ++k)
        if (set.Contains(TLibraryKind(k)) && !LibLoaded(TLibraryKind(k))) return false;
    return true;
}

// Works in two stages, and each is skipped when already done, so calling it again for a loaded
// kind only repeats the post-load hooks at the end. A copy in libraryPath_ is used when it exists
// as a regular file; otherwise the bare name goes through the dynamic loader's normal search.
// Failures store their text in lastErrMsg_ and return false.
bool TMediaLibLoader::LoadLib(TLibraryKind kind) {
    TLibraryStatus& s = status_[int(kind)];
    const std::string file = LibFileName(kind);
    if (!s.handle) {
        std::string folder;
        if (!libraryPath_.empty()) {
            folder = libraryPath_;
            // Lets a folder given without a trailing slash still join correctly with the file
            // name.
            if (folder.back() != '/') folder += '/';
        }
        // RTLD_NODELETE: the libraries keep thread-local data and callbacks that must
        // outlive an unload, so an unloaded library stays mapped and a reload is cheap.
        const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
        if (!folder.empty() && IsRegularFile(folder + file))
            s.handle = ::dlopen((folder + file).c_str(), flags);
        else
            s.handle = ::dlopen(file.c_str(), flags);
        if (!s.handle) {
            std::string why = DlError();
            lastErrMsg_ = Format("Load library %s error: %s", (folder + file).c_str(), why.c_str());
            return false;
        }
    }
    if (!s.resolved) {
        try {
            // Throws TLibraryLoadError on the first missing symbol; resolved then stays false and
            // the message is kept.
            kLibraries[int(kind)].load(file, s.handle);
            s.resolved = true;
        } catch (const TLibraryLoadError& e) {
            lastErrMsg_ = e.message;
        }
    }
    if (!s.resolved) {
        // A library whose symbols did not all resolve is closed again, so a later call starts over
        // from dlopen.
        UnloadLib(kind);
        return false;
    }
    // The log callback is installed only now, once gAVUtil holds av_log_set_callback and
    // av_log_set_level, which HookLog requires.
    if (kind == TLibraryKind::libAVUtil && HookLogger) MediaLogger().HookLog();
    // Runs on every successful call for libAVFormat, including calls for a library that was
    // already loaded.
    if (kind == TLibraryKind::libAVFormat) RegisterUnicodeProtocol();
    return true;
}

// The order matters. The avutil log hook is removed while the table still holds the setter, then
// the table is cleared, then the handle is closed; with RTLD_NODELETE the code stays mapped after
// dlclose.
void TMediaLibLoader::UnloadLib(TLibraryKind kind) {
    TLibraryStatus& s = status_[int(kind)];
    if (s.resolved) {
        if (kind == TLibraryKind::libAVUtil) MediaLogger().UnhookLog();
        kLibraries[int(kind)].unload();
        s.resolved = false;
    }
    if (s.handle) {
        ::dlclose(s.handle);
        s.handle = nullptr;
    }
}

bool TMediaLibLoader::LoadLibs(TLibrarySet set) {
    assert(!set.Empty());
    // A failure takes back only what this call loaded: libraries that another set (the
    // engine's, say) had loaded before stay loaded and usable.
    uint8_t loadedHere = 0;
    // Kinds are visited in kDependencyOrder, not in enum order, so each library's dependencies are
    // already open when it loads.
    for (TLibraryKind kind : kDependencyOrder) {
        if (!set.Contains(kind)) continue;
        const bool before = LibLoaded(kind);
        if (!LoadLib(kind)) {
            // The failing kind is added too; LoadLib has already unloaded it, and unloading it
            // again does nothing. Example: for the set {AVUtil, AVCodec}, with AVUtil loaded
            // earlier and AVCodec failing, loadedHere holds only the AVCodec bit, so AVUtil stays
            // loaded.
            if (!before) loadedHere |= uint8_t(1u << int(kind));
            if (loadedHere) UnloadLibs(TLibrarySet(loadedHere));
            return false;
        }
        if (!before) loadedHere |= uint8_t(1u << int(kind));
    }
    return true;
}

// Unloads in descending kind value; UnloadLib's own checks pass over kinds that are not loaded.
void TMediaLibLoader::UnloadLibs(TLibrarySet set) {
    assert(!set.Empty());
    for (int k = kLibraryKindCount - 1; k >= 0; --k)
        if (set.Contains(TLibraryKind(k))) UnloadLib(TLibraryKind(k));
}

// Created on first call; C++ guarantees the static is initialised once, even when several threads
// make the first call at the same time.
TMediaLibLoader& MediaLibLoader() {
    static TMediaLibLoader loader;
    return loader;
}

// One mutex for the whole process, created on first use.
std::mutex& CodecLock() {
    static std::mutex lock;
    return lock;
}
