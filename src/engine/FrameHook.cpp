/*
 * Loads frame-hook plug-in files and keeps per-list configured instances that pictures are passed
 * through. HookModule opens each file once per process under a global lock and caches the handle.
 * Add looks up the Configure, Process and Release entry points, configures a fresh context and
 * appends the entry under the list's own lock. Process and Release walk the list in insertion
 * order; Release frees every entry and empties the list, while the modules stay loaded.
 */
#include "engine/FrameHook.h"

#include <dlfcn.h>

#include <map>
#include <string>

#include "engine/MediaLib.h"

struct TFrameHooks::TEntry {
    FrameHookConfigureFn Configure;
    FrameHookProcessFn Process;
    FrameHookReleaseFn Release;
    void* ctx;
};

namespace {

std::mutex gModuleLock;
std::map<std::string, void*> gHookModules;  // file name -> module, loaded once per process

// The module of a plug-in file, loaded on first use; null (with the reason logged) when it
// cannot be loaded.
void* HookModule(const std::string& file) {
    std::lock_guard<std::mutex> g(gModuleLock);
    auto found = gHookModules.find(file);
    if (found != gHookModules.end()) return found->second;
    // A name with a folder part is loaded from there; a bare name goes through the
    // system's library search.
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        gAVUtil.av_log(nullptr, AV_LOG_ERROR, "%s\n", why ? why : "cannot load plug-in");
        return nullptr;
    }
    // Only successful loads are cached, so a later Add of a file that failed tries to load it
    // again.
    gHookModules[file] = module;
    return module;
}

}  // namespace

int TFrameHooks::Add(int argc, char* argv[]) {
    if (argc < 1) return -2;
    void* module = HookModule(argv[0]);
    if (!module) return -1;
    // av_mallocz zeroes the entry, so ctx stays null for a plug-in without Configure.
    auto* entry = static_cast<TEntry*>(gAVUtil.av_mallocz(sizeof(TEntry)));
    if (!entry) return -12;
    entry->Configure = reinterpret_cast<FrameHookConfigureFn>(::dlsym(module, "Configure"));
    entry->Process = reinterpret_cast<FrameHookProcessFn>(::dlsym(module, "Process"));
    entry->Release = reinterpret_cast<FrameHookReleaseFn>(::dlsym(module, "Release"));
    if (!entry->Process) {
        gAVUtil.av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", argv[0]);
        gAVUtil.av_free(entry);
        return -2;
    }
    // Configure may be missing only when no arguments follow the file name: with argc 1 it is
    // skipped, with argc 2 it is an error.
    if (!entry->Configure && argc > 1) {
        gAVUtil.av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", argv[0]);
        gAVUtil.av_free(entry);
        return -2;
    }
    // A failed Configure frees the entry without calling Release.
    if (entry->Configure && entry->Configure(&entry->ctx, argc, argv) != 0) {
        gAVUtil.av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", argv[0]);
        gAVUtil.av_free(entry);
        return -22;
    }
    // Only the append holds the list lock, so slow loading or configuring does not block Process
    // on this list.
    std::lock_guard<std::mutex> g(m_lock);
    m_hooks.push_back(entry);
    return 0;
}

void TFrameHooks::Process(KeltoHookPicture* picture, int pixFmt, int width, int height, int64_t pts) {
    std::lock_guard<std::mutex> g(m_lock);
    for (TEntry* e : m_hooks) e->Process(e->ctx, picture, pixFmt, width, height, pts);
}

void TFrameHooks::Release() {
    std::lock_guard<std::mutex> g(m_lock);
    for (TEntry* e : m_hooks) {
        if (e->Release) e->Release(e->ctx);
        gAVUtil.av_free(e);
    }
    m_hooks.clear();
}

int TFrameHooks::Count() const {
    std::lock_guard<std::mutex> g(m_lock);
    return int(m_hooks.size());
}
