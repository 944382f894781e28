#pragma once
// Frame-hook plug-ins (see kelto_framehook.h) of one conversion task. A plug-in file is
// loaded once per process and stays loaded; every Add configures an instance of its own,
// which the list that added it processes and releases. So one task's clean-up never
// touches the plug-ins of another.

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/kelto_framehook.h"

class TFrameHooks {
public:
    TFrameHooks() = default;
    ~TFrameHooks() { Release(); }
    TFrameHooks(const TFrameHooks&) = delete;
    TFrameHooks& operator=(const TFrameHooks&) = delete;

    // Loads the plug-in argv[0] (once per file name in the process), configures it with
    // the arguments and appends it to this list. 0, or -2 (no arguments, entry point
    // missing), -1 (cannot be loaded), -12 (out of memory), -22 (Configure failed).
    int Add(int argc, char* argv[]);
    // Calls Process of every plug-in of this list in list order.
    void Process(KeltoHookPicture* picture, int pixFmt, int width, int height, int64_t pts);
    // Calls Release of every plug-in of this list in list order and empties the list.
    void Release();
    int Count() const;

private:
    struct TEntry;
    mutable std::mutex m_lock;
    std::vector<TEntry*> m_hooks;  // allocated with av_mallocz
};
