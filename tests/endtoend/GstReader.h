#pragma once
// Reading conversion outputs back through GStreamer, an independent decoder: what
// gst-discoverer-1.0 reports of a file, and the decoded pictures and sound from gst-launch-1.0
// pipelines (decodebin, then raw RGB pictures or 16-bit interleaved samples on standard
// output).

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace GstReader {

// One stream (or the container) as gst-discoverer-1.0 -v reports it.
struct TStream {
    QString Kind;                       // "container", "video", "audio", ...
    QString Caps;                       // the caps line: "video/x-h264, ... level=(string)3.1, ..."
    std::map<QString, QString> Fields;  // "Width" -> "640"
    bool Wrapper = false;               // holds the real stream, listed inside it
    // The leading number of a field ("Sample rate: 48000"), -1 when absent.
    int Number(const char* key) const;
    // A field of the caps, without its type: CapsField("level") -> "3.1"; empty when absent.
    QString CapsField(const QString& name) const;
    // Whether the stream is of a codec: alternatives split by "|", each a list of parts split
    // by ", " that must all be in the caps or in the stream's codec tag
    // ("audio/mpeg, mpegversion=(int)4|AAC").
    bool Is(const QString& codec) const;
    // "Pixel aspect ratio: 16/15" as a number; 1 when not reported.
    double PixelAspectRatio() const;
};

struct TDiscovery {
    bool Ran = false;
    QString Problem;      // why the file does not play; empty when it does
    QString Text;         // the whole report
    double Seconds = -1;  // "Duration:" of the file
    std::vector<TStream> Streams;
    // Streams of a kind, wrappers left out.
    const TStream* First(const QString& kind) const;
    int Count(const QString& kind) const;
};
TDiscovery Discover(const QString& path);

// A decoded picture, rows of 3 bytes a pixel (red, green, blue), without padding.
struct TPicture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
    const uint8_t* Pixel(int x, int y) const { return Rgb.data() + (size_t(y) * Width + x) * 3; }
};

struct TPictures {
    QString Problem;  // empty when the pictures decoded
    int Count = 0;    // pictures decoded
    TPicture First, Middle,
        Last;  // Middle: the picture numbered middleIndex (or the last before it)
};
// Decodes every picture of the file's video stream as width x height RGB (the size the
// discoverer reported: no scaling is done, so another size is an error). withSound: the file
// also has sound (decoded and dropped).
TPictures DecodePictures(const QString& path, int width, int height, int middleIndex,
                         bool withSound);

struct TSound {
    QString Problem;
    int64_t Frames = 0;  // samples per channel
    int Rate = 0, Channels = 0;
    double Rms = 0;  // full scale 1
    double Seconds() const { return Rate > 0 ? double(Frames) / Rate : 0; }
};
// Decodes the file's sound stream at its own rate and channel count. withPictures: the file
// also has pictures (decoded and dropped).
TSound DecodeSound(const QString& path, int rate, int channels, bool withPictures);

}  // namespace GstReader
