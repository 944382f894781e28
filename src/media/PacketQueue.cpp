/*
 * A thread-safe first-in, first-out queue of packet nodes guarded by one mutex and condition
 * variable. Put copies or references a packet into a fresh node and wakes one waiter. Get moves
 * the front node's contents out to the caller, or blocks until a node arrives or Abort wakes it.
 * Marker packets (the flush packet and empty end packets) are copied field by field instead of
 * referenced, and FlushLocked clears their data pointer before freeing them. After Abort, Get
 * returns -1 until Start clears the mark.
 */
#include "media/PacketQueue.h"

#include "engine/MediaLib.h"

namespace {
char gFlushText[] = "FLUSH";
constexpr int64_t kNodeOverhead = 72;
}  // namespace

uint8_t* const kFlushData = reinterpret_cast<uint8_t*>(gFlushText);

// Recognised by pointer identity with kFlushData, not by content; a null packet gives false.
bool IsFlushPacket(const AVPacket* pkt) { return pkt && pkt->data == kFlushData; }

TPacketQueue::~TPacketQueue() {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushLocked();
}

void TPacketQueue::Start() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        FlushLocked();
        // Start is the only place that clears the abort mark; Abort itself leaves queued packets
        // in place.
        abort_ = false;
    }
    PutFlush();
}

bool TPacketQueue::Put(const AVPacket* pkt) {
    AVPacket* node = gAVCodec.av_packet_alloc();
    if (!node) return false;
    if (IsFlushPacket(pkt) || (pkt->data == nullptr && pkt->size == 0 && !pkt->buf)) {
        // Markers carry no data of their own; only the pointer and the stream matter.
        node->data = pkt->data;
        node->size = 0;
        node->stream_index = pkt->stream_index;
        node->pos = pkt->pos;
    } else if (gAVCodec.av_packet_ref(node, pkt) < 0) {
        gAVCodec.av_packet_free(&node);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.push_back(node);
        // For example, a 1000-byte packet adds 1072 and a marker (size 0) adds 72; Get subtracts
        // the same sum.
        size_ += node->size + kNodeOverhead;
    }
    // One waiter is woken because each packet is taken by exactly one Get.
    cond_.notify_one();
    return true;
}

void TPacketQueue::PutFlush(int64_t seekSerial) {
    AVPacket pkt{};
    pkt.data = kFlushData;
    pkt.stream_index = -1;
    pkt.pos = seekSerial;
    Put(&pkt);
}

void TPacketQueue::PutEmpty(int streamIndex) {
    AVPacket pkt{};
    pkt.stream_index = streamIndex;
    Put(&pkt);
}

int TPacketQueue::Get(AVPacket* pkt, bool block) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (abort_) return -1;
        if (!packets_.empty()) {
            AVPacket* node = packets_.front();
            packets_.pop_front();
            size_ -= node->size + kNodeOverhead;
            // The node's references pass to pkt and the node is left blank, so freeing it does not
            // drop the caller's data.
            gAVCodec.av_packet_move_ref(pkt, node);
            gAVCodec.av_packet_free(&node);
            return 1;
        }
        if (!block) return 0;
        // A spurious wake-up is harmless: the loop checks the abort mark and emptiness again.
        cond_.wait(lock);
    }
}

void TPacketQueue::FlushLocked() {
    for (AVPacket* node : packets_) {
        if (IsFlushPacket(node) || !node->buf) {
            node->data = nullptr;
            node->size = 0;
        }
        gAVCodec.av_packet_free(&node);
    }
    packets_.clear();
    size_ = 0;
}

void TPacketQueue::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushLocked();
}

void TPacketQueue::Abort() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abort_ = true;
    }
    // Wakes every blocked Get so that each one sees abort_ and returns -1.
    cond_.notify_all();
}

bool TPacketQueue::Aborted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return abort_;
}

int TPacketQueue::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(packets_.size());
}

int64_t TPacketQueue::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}
