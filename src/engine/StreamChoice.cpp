#include "engine/StreamChoice.h"

#include "engine/MediaLib.h"
#include "engine/UnicodeProtocol.h"

#include <string>

namespace {

// The window the library analyses by default: five seconds of every stream (thirty for
// subtitles, which are sparse), within five megabytes of the file.
constexpr int64_t kWindowUs = 5 * AV_TIME_BASE;
constexpr int64_t kSubtitleWindowUs = 30 * AV_TIME_BASE;
constexpr int64_t kWindowBytes = 5000000;
constexpr int64_t kMaxPackets = 20000;

}  // namespace

std::vector<int64_t> CountAnalysisFrames(const AVFormatContext* ic) {
    std::vector<int64_t> counts;
    if (!ic || !ic->url || !ic->iformat || (ic->iformat->flags & AVFMT_NOFILE)) return counts;
    // With one stream of each kind there is no choice to make: no second reading.
    int perKind[AVMEDIA_TYPE_NB] = {};
    bool choice = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const int kind = ic->streams[i]->codecpar->codec_type;
        if (kind >= 0 && kind < AVMEDIA_TYPE_NB && ++perKind[kind] > 1) choice = true;
    }
    if (!choice) return counts;
    if (!ic->pb || !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL)) return counts;
    AVFormatContext* second = nullptr;
    if (OpenInputURL(&second, std::string(ic->url), ic->iformat, nullptr) < 0 || !second) return counts;
    counts.assign(ic->nb_streams, 0);
    std::vector<int64_t> first(ic->nb_streams, AV_NOPTS_VALUE);
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    int64_t bytes = 0, packets = 0;
    while (pkt && packets < kMaxPackets && bytes < kWindowBytes && gAVFormat.av_read_frame(second, pkt) >= 0) {
        const unsigned index = unsigned(pkt->stream_index);
        // Streams that only the analysis found (after the header) are counted too.
        if (index < counts.size() && index < second->nb_streams) {
            const AVStream* st = second->streams[index];
            const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
            const int64_t us = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                    : gAVUtil.av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
            if (first[index] == AV_NOPTS_VALUE) first[index] = us;
            const int64_t window =
                st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE ? kSubtitleWindowUs : kWindowUs;
            if (us == AV_NOPTS_VALUE || first[index] == AV_NOPTS_VALUE || us - first[index] < window)
                ++counts[index];
        }
        bytes += pkt->size;
        ++packets;
        gAVCodec.av_packet_unref(pkt);
    }
    gAVCodec.av_packet_free(&pkt);
    CloseInputURL(&second);
    return counts;
}
