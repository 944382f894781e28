#include "engine/SubtitleChoice.h"

#include "engine/MediaLib.h"
#include "platform/Format.h"

namespace {

int SubtitleProps(AVCodecID id) {
    const AVCodecDescriptor* d = gAVCodec.avcodec_descriptor_get(id);
    return d ? d->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
}

// Whether the muxer stores the codec. A muxer that cannot tell (no tag table to ask) is
// trusted with its own default subtitle codec only.
bool Takes(const AVOutputFormat* muxer, AVCodecID id) {
    const int answer = gAVFormat.avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL);
    return answer == 1 || (answer < 0 && id == muxer->subtitle_codec);
}

// An encoder of the same kind whose codec the muxer takes; experimental ones are skipped.
const AVCodec* FittingEncoder(const AVOutputFormat* muxer, int kind, AVCodecID id) {
    if (id == AV_CODEC_ID_NONE || SubtitleProps(id) != kind || !Takes(muxer, id)) return nullptr;
    const AVCodec* codec = gAVCodec.avcodec_find_encoder(id);
    return codec && !(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) ? codec : nullptr;
}

}  // namespace

bool IsTextSubtitle(AVCodecID id) { return SubtitleProps(id) == AV_CODEC_PROP_TEXT_SUB; }

TSubtitleChoice ChooseSubtitleWay(const AVOutputFormat* muxer, AVCodecID input) {
    TSubtitleChoice choice;
    if (!muxer || input == AV_CODEC_ID_NONE) {
        choice.Reason = "no subtitle stream to convert";
        return choice;
    }
    if (Takes(muxer, input)) {
        choice.Way = TSubtitleChoice::Copy;
        return choice;
    }
    const int kind = SubtitleProps(input);
    // Text becomes text and pictures stay pictures: the two cannot be converted into each
    // other without rendering or recognising characters.
    if (kind) {
        const AVCodec* encoder = FittingEncoder(muxer, kind, muxer->subtitle_codec);
        void* it = nullptr;
        while (!encoder) {
            const AVCodec* c = gAVCodec.av_codec_iterate(&it);
            if (!c) break;
            if (c->type == AVMEDIA_TYPE_SUBTITLE && gAVCodec.av_codec_is_encoder(c))
                encoder = FittingEncoder(muxer, kind, c->id);
        }
        if (encoder) {
            choice.Way = TSubtitleChoice::Encode;
            choice.Encoder = encoder;
            return choice;
        }
    }
    choice.Reason = Format("the %s format takes no %s subtitles and no subtitle encoder fits; the subtitles are left out",
                           muxer->name, gAVCodec.avcodec_get_name(input));
    return choice;
}
