/*
 * Keeps the traffic and quality figures of one call and hands them to the application, the log and
 * the call reporter. The packet hooks and trace updates add to running totals between ticks, and a
 * timer turns the totals into rates by comparing them with snapshots. Two snapshots exist because
 * the application gets figures per tick while the reporter gets averages over at least six
 * seconds; both pass through the same current_ record, so the report must be finished before the
 * tick figures overwrite it. Counters for the reporter are written by number into its own vector.
 */
#include "sdk/rtc/call/call_stat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::steady_now_ms;

namespace {

// Largest signed 32-bit value, used as the interval when the clock seems to run backwards.
// Dividing by it pushes the rates towards zero instead of producing a false peak.
constexpr uint32_t kMaxInterval = 2147483647u;

// Rates are 16-bit: a faster link reads as the largest rate, not a wrapped one.
uint16_t saturate16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 65535)); }

// Bytes times 8 over milliseconds gives kbit/s: 125000 bytes in 1000 ms is 1000. The 32-bit
// subtraction stays right when a counter wraps (100 after 4294967200 is 196), and the 64-bit
// product keeps the multiplication from overflowing. |interval| must not be 0.
uint16_t kbitRate(uint32_t now, uint32_t then, uint32_t interval) {
  return saturate16(uint64_t{static_cast<uint32_t>(now - then)} * 8 / interval);
}

uint16_t perSecond(uint32_t now, uint32_t then, uint32_t interval) {
  return saturate16(uint64_t{static_cast<uint32_t>(now - then)} * 1000 / interval);
}

bool detailLogging() { return commons::log_config::enabled_filters.load() & commons::LOG_FILTER_DEBUG; }

}  // namespace

// A null |manager| falls back to the call's own. The timer is created last, so a tick finds the
// snapshots and the monitor already in place.
CallStat::CallStat(CallContext& call, CallManager* manager)
    : call_(call), manager_(manager ? manager : call.callManager()) {
  current_.startTime = commons::system_now_ms();
  startSteady_ = steady_now_ms();
  reportSnapshot_ = current_;
  tickSnapshot_ = current_;
  if (commons::io_engine_base* io = call_.host().ioEngine()) io->reset_bytes();
  monitor_ = call_.factory().createSystemMonitor(call_);
  timer_ = call_.host().createTimer([this] { onTimer(); }, kTickMs);
}

CallStat::~CallStat() {
  // The timer goes first so that no tick changes the figures while the final ones are computed.
  // The last update covers the time since the latest tick, and the result reaches the application
  // as the leave-channel statistics, so the host must still exist here.
  timer_.reset();
  uint64_t now = steady_now_ms();
  updateStat(tickSnapshot_, intervalSince(lastTick_, now));
  log(commons::LOG_FILTER_INFO, "**CALL STATS: duration %s, tx %s bytes, rx %s bytes, total %s bytes",
      convertDuration(current_.duration).c_str(), convertNumber(current_.txBytes).c_str(),
      convertNumber(current_.rxBytes).c_str(), convertNumber(current_.txBytes + current_.rxBytes).c_str());
  RtcStats stats;
  toRtcStats(stats);
  call_.host().notifier().onLeaveChannel(stats);
}

ICallReporter* CallStat::reporter() const { return manager_ ? manager_->callReporter() : nullptr; }

// Milliseconds between two times, never 0, so callers can divide by it. Equal times give 1. A
// clock that went back, say from 1000 to 990, makes the 32-bit difference negative when read as
// signed and gives kMaxInterval.
uint32_t CallStat::intervalSince(uint64_t then, uint64_t now) const {
  uint32_t d = static_cast<uint32_t>(now - then);
  if (d == 0) return 1;
  if (static_cast<int32_t>(d) < 0) return kMaxInterval;
  return d;
}

// Without a reporter, or with an index past the end of its vector, the value is dropped. Callers
// can therefore write counters without checking either.
void CallStat::writeCounter(size_t index, uint32_t value) {
  ICallReporter* r = reporter();
  if (r && r->counters().size() > index) r->counters()[index] = value;
}

// One tick does up to three jobs: the monitor and application statistics each time, a log summary
// after more than 30 seconds, and a report after more than 6 seconds.
void CallStat::onTimer() {
  uint64_t now = steady_now_ms();
  // There is no earlier tick to measure from at first, so the nominal period is assumed and the
  // deviation comes out as 0.
  uint32_t elapsed = lastTick_ == 0 ? kTickMs : intervalSince(lastTick_, now);
  if (monitor_) {
    monitor_->setTimerDeviation(elapsed > kTickMs ? elapsed - kTickMs : kTickMs - elapsed);
    monitor_->onUpdate(static_cast<int>(elapsed));
  }

  if (static_cast<uint32_t>(now - lastSummary_) >= 30001) {
    uint64_t previous = lastSummary_;
    lastSummary_ = now;
    // The first pass only records the starting time; a summary needs a full period behind it. The
    // report below starts the same way.
    if (previous != 0) printStat();
  }

  uint32_t d = static_cast<uint32_t>(now - lastReport_);
  if (d != 0) {
    bool backwards = static_cast<int32_t>(d) < 0;
    uint32_t interval = backwards ? kMaxInterval : d;
    // A backward step of the clock also triggers the report, so lastReport_ is set to the new time
    // instead of blocking reports until the clock catches up.
    if (backwards || d >= 6001) {
      uint64_t previous = lastReport_;
      lastReport_ = now;
      if (previous != 0) {
        updateStat(reportSnapshot_, interval);
        // This must run before updateTraceCounters, which writes and then clears the engine rates
        // stored here.
        updateChatEngineCounters(interval);
        updateTraceCounters(interval);
        if (ICallReporter* r = reporter()) {
          const CallParams& params = call_.params();
          writeCounter(18, current_.txAudioKBitRate);
          writeCounter(19, current_.rxAudioKBitRate);
          {
            std::lock_guard<std::mutex> guard(errorsLock_);
            // The newest error comes first and unused places get -1: with errors 5 then 7, the
            // counters from 37 on read 7, 5, -1. Clearing the list afterwards makes each error
            // appear in one report.
            for (size_t i = 0; i < kKeptErrors; ++i) {
              int code = i < errors_.size() ? errors_[errors_.size() - 1 - i] : -1;
              writeCounter(37 + i, static_cast<uint32_t>(code));
            }
            errors_.clear();
          }
          // The four mute settings share one counter as bits. Own audio and own video muted gives
          // 1 + 4 = 5.
          writeCounter(41, (params.audioMuteMe.value() ? 1u : 0u) | (params.audioMutePeers.value() ? 2u : 0u) |
                               (params.videoMuteMe.value() ? 4u : 0u) | (params.videoMutePeers.value() ? 8u : 0u));
          if (params.channelProfile.value() == 1) writeCounter(56, static_cast<uint32_t>(call_.clientRole()));
          writeCounter(59, current_.txKBitRate);
          writeCounter(60, current_.rxKBitRate);
          writeCounter(61, current_.txBytes >> 10);
          writeCounter(62, current_.rxBytes >> 10);
          writeCounter(63, current_.txPacketRate);
          writeCounter(64, current_.rxPacketRate);
          writeCounter(65, current_.p2pKBitRate);
          writeCounter(66, manager_ ? manager_->getP2PPeerDelay() : 0);
          writeCounter(67, current_.txBroadcastKBitRate);
          writeCounter(68, current_.rxBroadcastKBitRate);
          writeCounter(69, current_.reportKBitRate);
          IPeerManager* peers = call_.peerManager();
          writeCounter(70, peers ? static_cast<uint32_t>(peers->peerCount()) : 0);
          r->reportCounters();
        }
        // Taken after the report, and also when there is no reporter, so the next interval starts
        // from here.
        reportSnapshot_ = current_;
      }
    }
  }

  // Overwrites the report's averages in current_ with rates for this tick. lastTick_ is set
  // afterwards because updateStat reads 0 there as the sign of a first tick.
  updateStat(tickSnapshot_, elapsed);
  lastTick_ = now;
  RtcStats stats;
  toRtcStats(stats);
  call_.host().notifier().onRtcStats(stats);
  tickSnapshot_ = current_;
  if (manager_ && manager_->netObserver()) manager_->netObserver()->onCallStat();
}

// Reads the engine's totals, derives rates from their distance to |snap| and then stores the
// totals in current_. The caller picks the snapshot and the matching interval; a mismatch between
// the two would scale all rates wrongly.
void CallStat::updateStat(const RtcEngineStats& snap, uint32_t interval) {
  if (interval == 0) interval = 1;
  uint32_t txBytes = 0, rxBytes = 0, txPackets = 0, rxPackets = 0;
  if (commons::io_engine_base* io = call_.host().ioEngine()) {
    txBytes = static_cast<uint32_t>(io->tx_bytes());
    rxBytes = static_cast<uint32_t>(io->rx_bytes());
    txPackets = static_cast<uint32_t>(io->tx_packets());
    rxPackets = static_cast<uint32_t>(io->rx_packets());
  }
  uint32_t reportBytes = call_.host().reportBytes();
  // On the first tick the rates keep their old values, while the totals below are stored to give
  // the next tick a base.
  if (lastTick_ != 0) {
    current_.txKBitRate = kbitRate(txBytes, snap.txBytes, interval);
    current_.rxKBitRate = kbitRate(rxBytes, snap.rxBytes, interval);
    current_.txAudioKBitRate = kbitRate(current_.txAudioBytes, snap.txAudioBytes, interval);
    current_.rxAudioKBitRate = kbitRate(current_.rxAudioBytes, snap.rxAudioBytes, interval);
    current_.txVideoKBitRate = kbitRate(current_.txVideoBytes, snap.txVideoBytes, interval);
    current_.rxVideoKBitRate = kbitRate(current_.rxVideoBytes, snap.rxVideoBytes, interval);
    current_.txBroadcastKBitRate = kbitRate(current_.txBroadcastBytes, snap.txBroadcastBytes, interval);
    current_.rxBroadcastKBitRate = kbitRate(current_.rxBroadcastBytes, snap.rxBroadcastBytes, interval);
    current_.reportKBitRate = kbitRate(reportBytes, snap.reportBytes, interval);
    current_.txPacketRate = perSecond(txPackets, snap.txPackets, interval);
    current_.rxPacketRate = perSecond(rxPackets, snap.rxPackets, interval);
  }
  current_.txBytes = txBytes;
  current_.rxBytes = rxBytes;
  current_.txPackets = txPackets;
  current_.rxPackets = rxPackets;
  current_.reportBytes = reportBytes;
  // The steady clock: a changed wall clock does not change a call's length.
  current_.duration = static_cast<uint32_t>((steady_now_ms() - startSteady_) / 1000);
  uint32_t p2pBytes = manager_ ? manager_->getP2PSentDataSize() : 0;
  if (lastTick_ != 0) current_.p2pKBitRate = kbitRate(p2pBytes, snap.p2pBytes, interval);
  current_.p2pBytes = p2pBytes;
  if (detailLogging()) {
    log(commons::LOG_FILTER_DEBUG,
        "start duration: %d s, calc duration: %d ms, byte rate (kbps): tx=%u, rx=%u, total=%u",
        static_cast<int>(current_.duration), static_cast<int>(interval), current_.txKBitRate, current_.rxKBitRate,
        static_cast<unsigned>(current_.txKBitRate + current_.rxKBitRate));
  }
}

void CallStat::toRtcStats(RtcStats& out) const {
  out.duration = current_.duration;
  out.txBytes = current_.txBytes;
  out.rxBytes = current_.rxBytes;
  out.txKBitrate = current_.txKBitRate;
  out.rxKBitrate = current_.rxKBitRate;
  out.rxAudioKBitrate = current_.rxAudioKBitRate;
  out.txAudioKBitrate = current_.txAudioKBitRate;
  out.rxVideoKBitrate = current_.rxVideoKBitRate;
  out.txVideoKBitrate = current_.txVideoKBitRate;
  IPeerManager* peers = const_cast<CallContext&>(call_).peerManager();
  // The local user is not among the peers, so 3 peers are shown as 4 users. The monitor's CPU
  // figures are in hundredths of a percent: 1234 becomes 12.34.
  out.users = static_cast<uint32_t>(peers ? peers->peerCount() : 0) + 1;
  out.cpuAppUsage = monitor_ ? monitor_->appCpu() / 100.0 : 0;
  out.cpuTotalUsage = monitor_ ? monitor_->totalCpu() / 100.0 : 0;
}

void CallStat::printStat() {
  if (commons::log_config::enabled_filters.load() & commons::LOG_FILTER_INFO) {
    unsigned app = monitor_ ? monitor_->peakAppCpu() : 0;
    unsigned total = monitor_ ? monitor_->peakTotalCpu() : 0;
    log(commons::LOG_FILTER_INFO, "**CALL STATS: duraton %s cpu app/total %s/%s tx/rx: %s/%s kbps %s/%s bytes",
        convertDuration(current_.duration).c_str(), convertCpu(app).c_str(), convertCpu(total).c_str(),
        convertNumber(current_.txKBitRate).c_str(), convertNumber(current_.rxKBitRate).c_str(),
        convertNumber(current_.txBytes).c_str(), convertNumber(current_.rxBytes).c_str());
  }
  // Peaks are cleared even when the info log is off, so each summary shows the peaks since the one
  // before.
  if (monitor_) monitor_->resetPeaks();
}

// Copies engine events into counters. Some words are passed on as they are, others are running
// totals that become per-second rates against lastEvents_. If the engine returns an error, nothing
// is written and lastEvents_ stays.
void CallStat::updateChatEngineCounters(uint32_t interval) {
  ICallReporter* r = reporter();
  if (!r || !call_.mediaEngine()) return;
  ChatEngineEventData now;
  if (call_.factory().getEngineEvents(call_, now.words) != 0) return;
  auto w = [&now](int n) { return now.words[n]; };
  auto delta = [&](int n) { return static_cast<uint32_t>(now.words[n] - lastEvents_.words[n]); };
  auto rate = [&](int n) { return static_cast<uint32_t>(uint64_t{delta(n)} * 1000 / interval); };
  auto capped = [&](int n) { return std::min<uint32_t>(rate(n), 1000); };
  const int plain[] = {11, 12, 13, 14, 18, 17, 19, 20};
  // The position in the list decides the counter, 3 to 10, so the order matters: word 11 goes to
  // counter 3 and word 18 to counter 7.
  for (int i = 0; i < 8; ++i) writeCounter(3 + i, w(plain[i]));
  writeCounter(11, capped(26));
  writeCounter(12, capped(27));
  uint32_t recording = capped(21), playout = capped(22);
  writeCounter(13, recording);
  writeCounter(14, playout);
  writeCounter(15, capped(23));
  writeCounter(16, w(24));
  writeCounter(17, w(25));
  writeCounter(20, lastAudioCodec_);
  writeCounter(21, lastVideoDescriptor4_);
  // Both values are divided by the change in word 28, so they are skipped when it is zero and the
  // counters keep their former values. A change of 200 in word 31 against 100 in word 28 gives
  // 100.
  if (delta(28) != 0) {
    writeCounter(26, static_cast<uint32_t>(uint64_t{delta(31)} * 50 / delta(28)));
    writeCounter(27, static_cast<uint32_t>(uint64_t{delta(32)} * 50 / delta(28)));
  }
  writeCounter(34, w(15));
  writeCounter(35, w(16));
  writeCounter(36, lastVideoBit2_);
  writeCounter(85, rate(30));
  engineRate28_ = rate(28);
  engineRate29_ = rate(29);
  lastEvents_ = now;
  // A low but nonzero rate raises a warning. A rate of 0 does not, so a device that is not running
  // causes none.
  if (recording >= 1 && recording <= 39) call_.host().notifier().onWarning(1021);
  if (playout >= 1 && playout <= 39) call_.host().notifier().onWarning(1020);
}

// Turns what was gathered since the last report into counters and then starts a new period. The
// packet counts become per-second figures, so 300 packets in 6000 ms are written as 50, while the
// failure counts stay plain numbers.
void CallStat::updateTraceCounters(uint32_t interval) {
  remoteAudio_.normalize();
  localVideo_.normalize();
  remoteVideo_.normalize();
  auto perSec = [interval](uint32_t count) { return static_cast<uint32_t>(uint64_t{count} * 1000 / interval); };
  uint32_t voiced = perSec(audioVoicedSent_), silent = perSec(audioSilentSent_), received = perSec(audioRecv_);
  uint32_t videoSent = perSec(videoSent_), videoRecv = perSec(videoRecv_);
  if (ICallReporter* r = reporter()) {
    writeCounter(28, localVideo_.l[7]);
    writeCounter(29, remoteVideo_.r[5]);
    writeCounter(75, unfilled_[0]);
    writeCounter(76, unfilled_[1]);
    writeCounter(77, engineRate28_);
    writeCounter(78, engineRate29_);
    for (int i = 0; i < 6; ++i) writeCounter(79 + i, remoteAudio_.a[i]);
    for (int i = 0; i < 7; ++i) writeCounter(86 + i, localVideo_.l[i]);
    // The byte rates are 32-bit counters: a kbit/s figure may pass 65535.
    const uint32_t local94[] = {localVideo_.l[10], localVideo_.l[9], localVideo_.l8Bytes,
                                localVideo_.l[13], localVideo_.l[12], localVideo_.l11Bytes};
    for (int i = 0; i < 6; ++i) writeCounter(94 + i, local94[i]);
    writeCounter(100, remoteVideo_.r[0]);
    writeCounter(101, remoteVideo_.r[1]);
    writeCounter(103, remoteVideo_.r[3]);
    writeCounter(104, remoteVideo_.r[4]);
    writeCounter(105, voiced);
    std::vector<uint32_t>& c = r->counters();
    // These two are read straight from the reporter's vector, without writeCounter's bounds check,
    // so the size is tested first and a short vector gives 0.
    uint32_t spread = c.size() > 23 ? c[22] - c[23] : 0;
    writeCounter(106, voiced * spread);
    writeCounter(107, silent);
    writeCounter(108, received);
    writeCounter(109, audioSendFailed_);
    writeCounter(110, audioRecvFailed_);
    writeCounter(111, videoSent);
    writeCounter(112, videoRecv);
    writeCounter(113, videoSendFailed_);
    writeCounter(114, videoRecvFailed_);
    if (manager_ && manager_->packetObserverFilter()) manager_->packetObserverFilter()->reportStats(&c);
  }
  // The clearing is outside the reporter block, so figures from a time without a reporter do not
  // spill into a later report.
  unfilled_[0] = unfilled_[1] = 0;
  engineRate28_ = engineRate29_ = 0;
  remoteAudio_ = che::RemoteAudioStats();
  localVideo_ = che::LocalVideoStats();
  remoteVideo_ = che::RemoteVideoStats();
  audioVoicedSent_ = audioSilentSent_ = audioRecv_ = audioSendFailed_ = audioRecvFailed_ = 0;
  videoSent_ = videoRecv_ = videoSendFailed_ = videoRecvFailed_ = 0;
}

void CallStat::updateAudioTraceStats(const che::RemoteAudioStats& stats) { remoteAudio_.update(stats); }

void CallStat::updateVideoTraceStats(const che::LocalVideoStats& local, const che::RemoteVideoStats& remote) {
  localVideo_.update(local);
  remoteVideo_.update(remote);
  // Scaled to milliseconds per 10 frames, as the log line below states: 40 in l[7] and 20 in l[4]
  // give 100. A zero divisor gives 0.
  uint32_t encoder = local.l[4] ? uint32_t{local.l[7]} * 50 / local.l[4] : 0;
  uint32_t decoder = remote.r[2] ? uint32_t{remote.r[5]} * 50 / remote.r[2] : 0;
  if (monitor_) {
    monitor_->setVideoProcessing(encoder, decoder);
    monitor_->videoSend.flag = lastVideoBit2_;
    monitor_->videoRecv.flag = static_cast<uint32_t>(remote.last);
  }
  if (detailLogging()) {
    log(commons::LOG_FILTER_DEBUG, "[ep] video encoder/decoder %d/%d ms/10 frames", static_cast<int>(encoder),
        static_cast<int>(decoder));
  }
}

void CallStat::cacheError(int code) {
  // onTimer reads and clears the same list, so both sides take the lock.
  std::lock_guard<std::mutex> guard(errorsLock_);
  errors_.push_back(code);
  // Only the newest three are ever reported; older ones are dropped at once,
  // so a call without a reporter does not grow the list without end.
  while (errors_.size() > kKeptErrors) errors_.pop_front();
}

void CallStat::onBeginSendAudioPacket(const audio_packet_t& p) {
  if (p.vad != 0) {
    ++audioVoicedSent_;
    // Silent packets leave the codec alone, so the reported one is that of the last voiced packet.
    lastAudioCodec_ = p.codec;
  } else {
    ++audioSilentSent_;
  }
  // Bytes are counted before the filters run, so a packet that a filter stops still adds to the
  // sent audio bytes.
  current_.txAudioBytes += static_cast<uint32_t>(p.payload.size());
}

void CallStat::onEndSendAudioPacket(int result, uint64_t delayMs) {
  if (result != 0) ++audioSendFailed_;
  if (monitor_) {
    monitor_->audioSend.count += 1;
    monitor_->audioSend.sum += delayMs;
    monitor_->audioSend.flag = 0;
  }
}

void CallStat::onBeginSendVideoPacket(const video_packet_t& p) {
  ++videoSent_;
  lastVideoDescriptor4_ = p.descriptor[4];
  // Takes bit 2 of the descriptor byte: 0x04 gives 1 and 0x0B gives 0.
  lastVideoBit2_ = (p.descriptor[5] >> 2) & 1;
  current_.txVideoBytes += static_cast<uint32_t>(p.payload.size());
}

void CallStat::onEndSendVideoPacket(const video_packet_t& p, int result, uint64_t delayMs) {
  if (result != 0) ++videoSendFailed_;
  // Read again because the filters had the packet in between and could have changed its
  // descriptor.
  lastVideoBit2_ = (p.descriptor[5] >> 2) & 1;
  if (monitor_) {
    monitor_->videoSend.count += 1;
    monitor_->videoSend.sum += delayMs;
    monitor_->videoSend.flag = lastVideoBit2_;
  }
}

void CallStat::onEndRecvAudioPacket(const audio_packet_t& p, int result, int duration) {
  ++audioRecv_;
  if (result != 0) ++audioRecvFailed_;
  current_.rxAudioBytes += static_cast<uint32_t>(p.payload.size());
  if (monitor_) {
    monitor_->audioRecv.count += 1;
    // A negative duration would turn into a huge number as an unsigned 64-bit value and ruin the
    // sum, so it counts as 0.
    monitor_->audioRecv.sum += static_cast<uint64_t>(std::max(duration, 0));
    monitor_->audioRecv.flag = 0;
  }
}

void CallStat::onEndRecvVideoPacket(const video_packet_t& p, int result, int duration) {
  ++videoRecv_;
  if (result != 0) ++videoRecvFailed_;
  if (monitor_) {
    // Count and sum are both doubled, so the average is unchanged: a 10 ms packet adds 2 and 20.
    // Whoever changes one factor must change the other.
    monitor_->videoRecv.count += 2;
    monitor_->videoRecv.sum += 2 * static_cast<uint64_t>(std::max(duration, 0));
    monitor_->videoRecv.flag = (p.descriptor[5] >> 2) & 1;
  }
  current_.rxVideoBytes += static_cast<uint32_t>(p.payload.size());
}

// Leaves out hours below 3600 seconds and minutes below 60, without padding: 3725 reads "1h2m5s",
// 60 reads "1m0s" and 59 reads "59s".
std::string CallStat::convertDuration(unsigned s) {
  char text[48];
  if (s >= 3600) {
    snprintf(text, sizeof(text), "%uh%um%us", s / 3600, (s % 3600) / 60, s % 60);
  } else if (s < 60) {
    snprintf(text, sizeof(text), "%us", s);
  } else {
    snprintf(text, sizeof(text), "%um%us", s / 60, s % 60);
  }
  return text;
}

// Units are powers of 1024 and the digit is cut off, not rounded, so it cannot reach 10: 1536
// reads "1.5K" and 2047 reads "1.9K".
std::string CallStat::convertNumber(unsigned v) {
  // One decimal digit of the fraction, so 1.5 MiB reads "1.5M", not "1.512M".
  char text[32];
  if (v >= 1048576u) {
    snprintf(text, sizeof(text), "%u.%uM", v / 1048576u, static_cast<unsigned>(uint64_t{v % 1048576u} * 10 / 1048576u));
  } else if (v >= 1024u) {
    snprintf(text, sizeof(text), "%u.%uK", v / 1024u, (v % 1024u) * 10 / 1024u);
  } else {
    snprintf(text, sizeof(text), "%u", v);
  }
  return text;
}

std::string CallStat::convertCpu(unsigned hundredths) {
  char text[24];
  // The fraction is padded to two digits, since 1205 must read "12.05" and not "12.5".
  snprintf(text, sizeof(text), "%u.%02u", hundredths / 100, hundredths % 100);
  return text;
}

}  // namespace rtc
}  // namespace tavix
