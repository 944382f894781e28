#pragma once
// Points the engine's logger at one test: lines come at `level` and above, on the thread
// that logs them, to onLog when one is given; the logger's earlier settings come back when
// the scope ends.

#include "engine/MediaLogger.h"

#include <utility>

class TLoggerScope {
public:
    explicit TLoggerScope(TLogLevel level, TLogEvent onLog = nullptr)
        : savedTrigger_(MediaLogger().TriggerEventInMainThread),
          savedLevel_(MediaLogger().LogLevel()),
          ownsOnLog_(bool(onLog)) {
        TMediaLogger& logger = MediaLogger();
        logger.TriggerEventInMainThread = false;
        logger.SetLogLevel(level);
        if (ownsOnLog_) logger.OnLog = std::move(onLog);
    }
    ~TLoggerScope() {
        TMediaLogger& logger = MediaLogger();
        if (ownsOnLog_) logger.OnLog = nullptr;
        logger.TriggerEventInMainThread = savedTrigger_;
        logger.SetLogLevel(savedLevel_);
    }
    TLoggerScope(const TLoggerScope&) = delete;
    TLoggerScope& operator=(const TLoggerScope&) = delete;

private:
    bool savedTrigger_;
    TLogLevel savedLevel_;
    bool ownsOnLog_;
};
