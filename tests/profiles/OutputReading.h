#pragma once
// A converted file as a user meets it, read by GStreamer as an independent decoder: the
// video caps gst-discoverer-1.0 reports, the pictures a gst-launch-1.0 pipeline decodes
// (as grey levels), and the settings line libx264 writes into the stream.

#include <QString>

#include <map>
#include <vector>

namespace OutputReading {

// The first video stream of gst-discoverer-1.0 -v.
struct TVideoCaps {
    QString Problem;  // empty when the file was read
    int Width = 0;
    int Height = 0;
    double PixelAspect = 1.0;  // pixel-aspect-ratio; 1 when not given
    QString Level;             // H.264 level ("3", "3.1", "4"); empty when not given
    bool HasSound = false;     // the file has an audio stream
    double LevelNumber() const { return Level.toDouble(); }
};
TVideoCaps DiscoverVideo(const QString& path);

// One decoded picture: luma, 0-255, row after row.
struct TGreyPicture {
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Pixels;
    int At(int x, int y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
    // The mean of a rectangle.
    double Mean(int x, int y, int w, int h) const;
};
// Every picture GStreamer decodes from the file's video, as grey levels; the reason in
// *problem when none comes out. The sound of a file withSound is decoded and dropped (left
// unlinked it can hold up the demuxer).
std::vector<TGreyPicture> DecodePictures(const QString& path, const QString& workFolder, QString* problem,
                                         bool withSound = false);

// The black bars around a picture and a dark shape inside it.
struct TPictureLayout {
    int BarTop = 0, BarBottom = 0, BarLeft = 0, BarRight = 0;  // rows / columns that are all dark
    // Bounding box of the dark pixels inside the bars; Width 0 when there are none.
    int ShapeLeft = 0, ShapeTop = 0, ShapeWidth = 0, ShapeHeight = 0;
    int BrightPixels = 0;  // pixels near white inside the bars
};
// Dark: luma below 70; near white: above 200 (a mid-grey ground is about 126).
TPictureLayout Layout(const TGreyPicture& picture);

// The "options:" part of the settings text libx264 writes into the stream ("x264 - core
// ... options: cabac=1 ref=1 ..."), as name and value; empty when the file holds none.
std::map<QString, QString> X264Options(const QString& path);

}  // namespace OutputReading
