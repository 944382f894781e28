/*
 * Holds one registered previewer factory behind a mutex and builds time captions for preview
 * windows. CreatePreviewer copies the factory under the lock and calls it outside the lock.
 */
#include "engine/Previewer.h"

#include "engine/EngineOptions.h"
#include "platform/Format.h"

#include <mutex>

namespace {
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}
TPreviewerFactory& Factory() {
    static TPreviewerFactory factory;
    return factory;
}
}  // namespace

void SetPreviewerFactory(TPreviewerFactory factory) {
    std::lock_guard<std::mutex> g(FactoryLock());
    Factory() = std::move(factory);
}

std::unique_ptr<TPreviewer> CreatePreviewer() {
    TPreviewerFactory factory;
    {
        std::lock_guard<std::mutex> g(FactoryLock());
        factory = Factory();
    }
    return factory ? factory() : nullptr;
}

std::string PreviewCaption(int64_t pts) {
    if (pts == kNoTimestamp) return "N/A";
    // pts is in microseconds. For example, 3723456000 gives ms = 3723456, which prints as
    // "01:02:03.456".
    const int64_t ms = pts / 1000;
    return Format("%.2d:%.2d:%.2d.%.3d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                  int(ms % 1000));
}
