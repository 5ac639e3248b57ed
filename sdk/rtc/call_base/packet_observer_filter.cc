/*
 * Counts packets, processing time and drops separately for sent and received audio and video, and
 * turns them into report entries. onAudioStats and onVideoStats choose the direction by uid and
 * pass the result to count; reportStats drains the counters into the table.
 */
#include "sdk/rtc/call_base/packet_observer_filter.h"

#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {

void IPacketObserverFilter::count(Direction& d, int result, unsigned long long start) {
  if (result != 0) {
    // A dropped packet adds neither time nor a packet, so the averages cover only those let
    // through. Relaxed order is enough because no other data is published through these counters.
    d.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  uint64_t now = commons::steady_now_ms();
  d.packets.fetch_add(1, std::memory_order_relaxed);
  // A start later than now counts as 0 instead of wrapping to a huge unsigned value.
  d.processingMs.fetch_add(now > start ? static_cast<uint32_t>(now - start) : 0, std::memory_order_relaxed);
}

void IPacketObserverFilter::onAudioStats(int result, audio_packet_t& p, unsigned long long start) {
  count(p.uid == 0 ? audioSent : audioRecv, result, start);
}

void IPacketObserverFilter::onVideoStats(int result, video_packet_t& p, unsigned long long start) {
  count(p.uid == 0 ? videoSent : videoRecv, result, start);
}

void IPacketObserverFilter::reportStats(std::vector<uint32_t>* counters) {
  struct Target {
    Direction* d;
    int timeEntry;
    int dropEntry;
  };
  const Target targets[] = {{&audioSent, kAudioSentTimeEntry, kAudioSentDropEntry},
                            {&audioRecv, kAudioRecvTimeEntry, kAudioRecvDropEntry},
                            {&videoSent, kVideoSentTimeEntry, kVideoSentDropEntry},
                            {&videoRecv, kVideoRecvTimeEntry, kVideoRecvDropEntry}};
  for (const Target& t : targets) {
    // Each counter is taken and reset in one step, so a packet counted by a
    // media thread meanwhile lands in this report or the next, never in none.
    uint64_t packets = t.d->packets.exchange(0, std::memory_order_relaxed);
    uint64_t sum = t.d->processingMs.exchange(0, std::memory_order_relaxed);
    uint32_t dropped = t.d->dropped.exchange(0, std::memory_order_relaxed);
    // Without a table the counters have still been reset, so that period is discarded.
    if (!counters) continue;
    // For example, 30 ms over 200 packets gives 30 * 50 / 200 = 7, rounded down; no packets gives
    // 0.
    uint32_t average = packets ? static_cast<uint32_t>(sum * 50 / packets) : 0;
    if (counters->size() > static_cast<size_t>(t.timeEntry)) (*counters)[t.timeEntry] = average;
    if (counters->size() > static_cast<size_t>(t.dropEntry)) (*counters)[t.dropEntry] += dropped;
  }
}

}  // namespace rtc
}  // namespace tavix
