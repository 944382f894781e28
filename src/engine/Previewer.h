#pragma once
// The floating preview window that shows the pictures of a running conversion. The
// engine only knows this interface; a window system registers a factory (the headless
// front end has none, so previews in a window are simply off there).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Bitmap24;

class TPreviewer {
public:
    virtual ~TPreviewer() = default;
    // Shows the picture with its frame number and time stamp (microseconds, or the media
    // library's no-time-stamp value). False once the user has closed the window. Called on
    // the worker thread; the window work happens on the main thread.
    virtual bool Paint(const Bitmap24& picture, int frameNumber, int64_t pts) = 0;
};

using TPreviewerFactory = std::function<std::unique_ptr<TPreviewer>()>;

// The factory the window system registered, or an empty one.
void SetPreviewerFactory(TPreviewerFactory factory);
std::unique_ptr<TPreviewer> CreatePreviewer();

// Caption of a preview window for a time stamp: "hh:mm:ss.mmm", or "N/A".
std::string PreviewCaption(int64_t pts);
