// The statistics tick: local and remote records of the period to the
// listener, the custom mode's automatic stream switch, and whether sending
// keeps up with the target.
#include <algorithm>
#include <cstdio>

#include "chat_engine/audio/audio_engine_wrapper.h"
#include "chat_engine/video_engine/video_engine_impl.h"
#include "chat_engine/video_engine/video_engine_trace.h"
#include "common_video/media_globals.h"

namespace tavix {
namespace media {

using namespace TavixRTC;  // NOLINT: the modules' names throughout

// Takes one snapshot of the period and hands the same copy to the listener, the log and
// remoteUserNetAnalyze. The counters are read and cleared under a single hold of statsLock_, so an
// event counted by another thread falls in this period or the next, not in both. The listener is
// called after that lock is released.
void VideoEngine::onLocalVideoSendStat() {
  IVideoListener::LocalVideoStat local;
  int* v = local.values;
  EncoderStats encoder;
  // Zero means success; otherwise the encoder's figures are left out below and the quantiser is
  // reported as 0.
  const bool haveEncoder = sendVcm_->GetEncoderStatistics(&encoder) == 0;
  BcManager::VNMStats vnm;
  bcManager_->GetVNMStatistics(vnm);
  // Read once, so that the records, the freeze time and the bit rate check all use the same period
  // length.
  const int64_t elapsed = statElapsedMs_;
  std::vector<IVideoListener::RemoteVideoStat> remotes;
  int64_t highBytes = 0;
  {
    std::lock_guard<std::mutex> lock(statsLock_);
    const StreamCounters* streams[2] = {&highStream_, &lowStream_};
    for (int s = 0; s < 2; ++s) {
      const StreamCounters& c = *streams[s];
      // Seven figures per stream: the high stream fills 0 to 6 and the low one 7 to 13, so the low
      // stream's bytes land in 7 + 3 = 10.
      int* out = v + 7 * s;
      out[0] = c.width;
      out[1] = c.height;
      out[2] = static_cast<int>(c.lastFrameNumber);
      out[3] = static_cast<int>(std::min<int64_t>(c.bytes, 0x7FFFFFFF));
      out[4] = c.frames;
      out[5] = haveEncoder ? encoder.avg_qp : 0;
      out[6] = c.packets;
    }
    // The encoder's own count, when there is one, replaces the high stream's counted frames; the
    // log line below reads it too.
    if (haveEncoder) v[4] = encoder.encoded_frames;
    // Kept before the reset and without the clamp, for the rate check at the end.
    highBytes = highStream_.bytes;
    // Only the period's sums are cleared; size and last frame number carry over to the next tick.
    for (StreamCounters* c : {&highStream_, &lowStream_}) c->bytes = c->frames = c->packets = 0;
    for (auto& entry : remoteReceiveStats_) {
      RemoteReceiveStat& r = entry.second;
      IVideoListener::RemoteVideoStat stat;
      int* o = stat.values;
      o[0] = static_cast<int>(entry.first);
      o[1] = r.largestRenderDelayMs;
      o[2] = r.renderedFrames;
      o[3] = static_cast<int>(std::min<int64_t>(r.bytes, 0x7FFFFFFF));
      o[4] = r.packets;
      o[5] = r.width;
      o[6] = r.height;
      o[7] = r.lossAfterFec;
      o[8] = r.decodeFailures;
      o[9] = r.missingReference;
      o[10] = r.lowStream ? 1 : 0;
      o[11] = r.decodedFrames;
      o[12] = r.renderQueued;
      o[13] = static_cast<int>(std::min<int64_t>(r.decodeMs, 0x7FFFFFFF));
      o[14] = static_cast<int>(elapsed);
      // Mean quantiser per decoded frame, for example 300 over 10 frames gives 30; the test avoids
      // a division by zero.
      o[15] = r.decodedFrames > 0 ? static_cast<int>(r.quantiserSum / r.decodedFrames) : 0;
      o[16] = r.largestIntervalMs;
      o[17] = static_cast<int>(r.lastRenderMs);
      o[18] = static_cast<int>(r.haveFrameNumbers ? r.minFrameNumber : 0xFFFFFFFFu);
      // Without any frame number the marker 0xFFFFFFFF is sent, which remoteUserNetAnalyze reads
      // as an empty span.
      o[19] = static_cast<int>(r.maxFrameNumber);
      o[22] = r.hardware ? 1 : 0;
      o[23] = r.takenForDecoding;
      // Fewer than two rendered frames: the whole period was one freeze.
      if (r.renderedFrames < 2) {
        o[20] = 1;
        o[21] = static_cast<int>(elapsed);
      } else {
        o[20] = r.freezes;
        o[21] = static_cast<int>(r.freezeMs);
      }
      remotes.push_back(stat);
      // The record is reset in place and stays in the map, so a silent user is still reported on
      // the next tick. Its last render time must survive the reset, and moves to lastStatTimeMs_
      // once that is set.
      const int64_t lastRender = lastStatTimeMs_ != 0 ? lastStatTimeMs_ : r.lastRenderMs;
      r = RemoteReceiveStat();
      r.lastRenderMs = lastRender;
    }
  }
  v[14] = vnm.max_min_avg_rtt;
  v[15] = vnm.max_loss_percent;
  v[16] = vnm.avg_target_send_rate;
  if (haveEncoder) {
    v[17] = encoder.encode_time_total_ms;
    v[18] = encoder.encode_time_min_ms;
    v[19] = encoder.encode_time_max_ms;
    v[23] = encoder.input_frames;
    v[24] = encoder.encoded_frames;
    v[25] = encoder.encode_failures;
    v[26] = encoder.skipped_frames;
    v[30] = encoder.reserved2;
  }
  const bool audience = gApplicationMode == 1 && readBool("che.audienceMode");
  if (!audience && captureId_ >= 1 && localSendEnabled_) {
    v[20] = localFrameWidth_;
    v[21] = localFrameHeight_;
  }
  // Read and cleared in one step, so that a frame delivered meanwhile counts in the next period
  // instead of being lost.
  v[22] = framesDelivered_.exchange(0);
  v[27] = static_cast<int>(elapsed);
  v[28] = vnm.fec_level_latch;
  v[29] = vnm.avg_estimated_bandwidth;
  v[31] = vnm.floor_periods;
  v[32] = vnm.floor_time_ms;
  // The encoder's error kind rides in the figure after its skipped frames:
  // kinds 1 to 3 are told as themselves, any other as the general 1600.
  if (haveEncoder && encoder.reserved2 != 0 && observer_ != nullptr) {
    const int kind = encoder.reserved2;
    observer_->OnChatEngineError(1600 + (kind >= 1 && kind <= 3 ? kind : 0));
  }
  const int target = vnm.avg_target_send_rate;
  gVideoBandwidthEst = target;
  if (IVideoListener* l = listener()) {
    l->onVideoStat(local, remotes.empty() ? nullptr : remotes.data(), static_cast<int>(remotes.size()));
  }
  // The count advances only while the log is on. With qosLogEvery_ at 3, every third tick writes;
  // the lower bound of 1 keeps the remainder from dividing by zero.
  if (qosLogEnabled_ && qosLogCount_++ % std::max(1, qosLogEvery_.load()) == 0) {
    // The divisors suit a period of two seconds: 250000 bytes / 250 = 1000 kbit/s, and 30 frames /
    // 2 = 15 per second.
    Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
               "Sender Side :: Target Kbitrate = %d, Highsend Kbitrate = %d, Fps = %d, Rtt = %d, "
               "Loss = %d, QP = %d\n",
               target, v[3] / 250, v[4] / 2, v[14], v[15], v[5]);
    for (const IVideoListener::RemoteVideoStat& r : remotes) {
      Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
                 "Receiver Side :: UID = %u, Bytes = %d, Frames = %d, Delay = %d\n",
                 static_cast<unsigned>(r.values[0]), r.values[3] / 2, r.values[2] / 2, r.values[1]);
    }
  }
  remoteUserNetAnalyze(remotes);
  // kbit/s over the period as it was, whatever its length.
  const int64_t sent = elapsed > 0 ? highBytes * 8 / elapsed : 0;
  if (sent > target + 500) {
    VE_TRACE(kTraceWarning, "%s: bit rate out of control: target=%d, actual=%d", target, static_cast<int>(sent));
  }
  // Decided anew on each tick with 500 kbit/s of slack: a target of 1000 allows up to 1500, and
  // one tick back within that allows sending again.
  sendAllowed_ = sent <= target + 500;
}

// Turns each remote record into one good or bad sample and keeps a short history per user. Mostly
// bad samples move the user to stream 1; a long enough good run lifts that override.
void VideoEngine::remoteUserNetAnalyze(const std::vector<IVideoListener::RemoteVideoStat>& list) {
  if (!customMode()) return;
  std::deque<unsigned> uids;
  users_->RemoteUids(&uids);
  const size_t participants = uids.size();
  const int64_t now = nowMs();
  for (const IVideoListener::RemoteVideoStat& stat : list) {
    const unsigned uid = static_cast<unsigned>(stat.values[0]);
    const int* o = stat.values;
    int switchTo = -1;
    {
      // A user that was found stays locked until Unlock, so each way out of this block past the
      // null test has to release it.
      VideoUser* user = users_->Lock(uid, false);
      if (user == nullptr) continue;
      // No video yet, or none for over 4 seconds: no sample is taken, so a user who stopped
      // sending is not judged as having a bad network.
      if (user->lastVideoMs == 0 || now - user->lastVideoMs > 4000) {
        users_->Unlock();
        continue;
      }
      // The bridge carries 24 bits of frame number: the span wraps there.
      const uint32_t lowest = static_cast<uint32_t>(o[18]), highest = static_cast<uint32_t>(o[19]);
      // With lowest 0xFFFFFE and highest 1, the masked difference is 3 and the span 4 frames.
      const uint32_t span = lowest == 0xFFFFFFFFu ? 0 : ((highest - lowest) & 0xFFFFFF) + 1;
      const int decoded = o[11];
      const int loss = o[7];
      // At least a fifth of the span must be decoded: 6 of 30 pass, 5 do not. A loss of 40 passes
      // only with four or more decoded frames.
      const bool good = o[3] >= 10 && span >= 1 && decoded >= 1 &&
                        static_cast<double>(decoded) / span >= 0.2 &&
                        (loss < 36 || (loss < 43 && decoded >= 4));
      user->networkSamples.push_back({now, good ? 1 : 0});
      // Six samples are enough: five for the sum and one more for the way back.
      if (user->networkSamples.size() > 6) user->networkSamples.erase(user->networkSamples.begin());
      const size_t n = user->networkSamples.size();
      if (n >= 5) {
        int sum = 0;
        for (size_t i = n - 5; i < n; ++i) sum += user->networkSamples[i].value;
        const bool sixGood = n >= 6 && sum == 5 && user->networkSamples[n - 6].value == 1;
        // networkOverrideMs is -1 without an override, else the time it began. Going back takes
        // six good samples in a row and more than 42 seconds, which keeps the stream from
        // flapping. A user whose requested type is 1 loses the override but is not switched.
        if (sixGood && user->networkOverrideMs != -1 && now - user->networkOverrideMs > 42000) {
          user->networkOverrideMs = -1;
          // At most one good sample in five starts the override, but only with two or more remote
          // users and none already running.
          if (user->requestedStreamType != 1) switchTo = 0;
        } else if (sum <= 1 && participants >= 2 && user->networkOverrideMs == -1) {
          user->networkOverrideMs = now;
          switchTo = 1;
        }
      }
      users_->Unlock();
    }
    // Done after Unlock, so that the user is not held here during the switch.
    if (switchTo >= 0) switchStream(uid, switchTo, true);
  }
}

void VideoEngine::SetVideoQosInterval(int seconds) {
  qosLogEnabled_ = seconds > 0;
  // Seconds become ticks of two seconds, rounded up: 5 gives 3. Switching the log off leaves the
  // last interval as it was.
  if (seconds > 0) qosLogEvery_ = (seconds + 1) / 2;
}

void VideoEngine::onDecoderIn(unsigned int uid) {
  std::lock_guard<std::mutex> lock(statsLock_);
  // The index creates the record for a new uid, which makes the next tick report that user.
  remoteReceiveStats_[uid].takenForDecoding += 1;
}

// Quantiser and hardware flag are taken from successful decodes only, while the time spent counts
// for failed ones as well.
void VideoEngine::onDecoderStat(unsigned int uid, bool ok, unsigned int decodeMs, int quantiser,
                                bool hardware) {
  std::lock_guard<std::mutex> lock(statsLock_);
  RemoteReceiveStat& stat = remoteReceiveStats_[uid];
  if (ok) {
    stat.quantiserSum += quantiser;
    stat.hardware = hardware;
  } else {
    stat.decodeFailures += 1;
  }
  stat.decodeMs += decodeMs;
}

void VideoEngine::onParserStat(unsigned int uid, bool missingReference) {
  if (!missingReference) return;
  std::lock_guard<std::mutex> lock(statsLock_);
  remoteReceiveStats_[uid].missingReference += 1;
}

void VideoEngine::onRemoteVideoRenderRecvStat(uint32_t uid) {
  std::lock_guard<std::mutex> lock(statsLock_);
  remoteReceiveStats_[uid].renderQueued += 1;
}

void VideoEngine::onReportVideoFile() {
  // The file used as audio input starts again with the video file, so that
  // both stay together.
  fileInputRestartRequested() = true;
}

void VideoEngine::onNewPicRendered(uint32_t uid, int width, int height) {
  std::lock_guard<std::mutex> lock(statsLock_);
  // Kept apart from remoteReceiveStats_, so the tick does not clear it; getUserParams does.
  DrawnPictures& d = drawn_[uid];
  d.count += 1;
  d.width = width;
  d.height = height;
}

// Takes the three locks one after another, never nested. Reading clears the drawn count, so each
// call tells the pictures since the previous one. An unknown uid yields zeros, with uid 0 in the
// text.
std::string VideoEngine::getUserParams(unsigned uid) {
  int width = 0, height = 0, high = 0, active = 0;
  bool known = false;
  if (VideoUser* user = users_->Lock(uid, false)) {
    known = true;
    high = user->currentStreamType != 1 ? 1 : 0;
    users_->Unlock();
  }
  {
    std::lock_guard<std::mutex> lock(renderStateLock_);
    auto it = renderState_.find(uid);
    if (known && it != renderState_.end()) {
      active = it->second.videoActive ? 1 : 0;
      width = it->second.videoWidth;
      height = it->second.videoHeight;
    }
  }
  DrawnPictures d;
  if (known) {
    std::lock_guard<std::mutex> lock(statsLock_);
    d = drawn_[uid];
    drawn_[uid].count = 0;
  }
  char text[256];
  snprintf(text, sizeof(text), " size %d x %d rendered %d high %d vedio %d x %d uid %u connected %d ",
           width, height, d.count, high, d.width, d.height, known ? uid : 0u, active);
  return text;
}

std::string VideoEngine::getUserParams() {
  std::deque<unsigned> uids;
  users_->RemoteUids(&uids);
  uids.push_front(0);
  // The entry for uid 0 comes first and takes one of the 60 places, leaving 59 for remote users.
  const size_t listed = std::min<size_t>(uids.size(), 60);
  char head[32];
  snprintf(head, sizeof(head), " users: %d\n", static_cast<int>(listed));
  std::string text = head;
  for (size_t i = 0; i < listed; ++i) text += getUserParams(uids[i]) + "\n";
  char tail[128];
  snprintf(tail, sizeof(tail), " bpscfg %d fpscfg %d sizecfg %d x %d \n", maxBitrate_.load(), frameRate_.load(),
           sendWidth_.load(), sendHeight_.load());
  return text + tail;
}

}  // namespace media
}  // namespace tavix
