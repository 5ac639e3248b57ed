/*
 * Collects the FEC packets of one user's video into frames, rebuilds each frame from k of its
 * packets and hands it to the receiver, while reporting pictures and network state through the
 * manager. Decode feeds the bandwidth estimate, files the packet under its frame in pending_ and
 * moves a complete frame to ready_, in number order or once a gap is given up. ProcessDecode, on
 * the decode thread, applies the video delay and delivers from ready_ with lock_ released.
 * OnDecodingResult then records the outcome for the frame delivered last, so results must come in
 * delivery order.
 */
#include "modules/rtp_rtcp/source/fec/fec_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

const char kName[] = "FecDecoder";
constexpr int kOutputSize = 524288;
// The oldest entry is dropped as soon as the list reaches this size, so at most 16 stay waiting.
// Each layout counts as an entry.
constexpr int kMaxPendingFrames = 17;
// Layouts of one frame number collected side by side: the frame's own and a
// few forged ones.
constexpr int kMaxLayoutsPerFrame = 3;
// In 90 kHz ticks: 900090 / 90 = 10,001 ms of media time.
constexpr uint32_t kBufferingForceTicks = 900090;
// With buffering the media clock decides when a gap is given up, and that clock
// is the sender's: a stream whose timestamps stand still must not pile up
// frames without end. 1,024 frames is far more than the ten seconds allowed.
constexpr size_t kMaxBufferedFrames = 1024;
constexpr int kMaxReadyFrames = 181;
constexpr int64_t kReadyWaitMs = 151;

}  // namespace

// Divides each value before summing, with rounding per term, so the result can differ slightly
// from the true mean: 3 and 4 give 2 + 2 = 4. An empty ring gives 0.
int64_t FecDecoder::Ring::Average() const {
  if (n == 0) return 0;
  int64_t sum = 0;
  if (Full()) {
    for (int i = 0; i < 10; ++i) sum += (static_cast<int64_t>(v[i]) + 5) / 10;
  } else {
    for (int i = 0; i < n; ++i) sum += (static_cast<int64_t>(v[i]) + n / 2) / n;
  }
  return sum;
}

FecDecoder::FecDecoder(unsigned int uid, bool buffering, Clock* clock, bool start_thread)
    : uid_(uid),
      buffering_(buffering),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      event_(EventWrapper::Create()),
      work_block_(kFecMaxPacketsPerFrame * kFecWorkBufferSize),
      output_(kOutputSize) {
  // Each packet index gets its own slice of the one work block, which therefore must not be
  // resized later.
  for (int i = 0; i < kFecMaxPacketsPerFrame; ++i) work_[i] = &work_block_[i * kFecWorkBufferSize];
  Init_RS();
  // The state must be set before the thread starts, since ProcessDecode reads it at once.
  FEC_ResetStatus();
  if (start_thread) {
    thread_ = ThreadWrapper::CreateThread(Run, this, kHighestPriority, "videoDecodeThread");
    if (thread_ == nullptr) {
      Trace::Add(kTraceError, kTraceVideo, -1, "Could not create video decode thread");
    } else {
      unsigned int id = 0;
      if (!thread_->Start(id)) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Could not START video decode thread");
        delete thread_;
        thread_ = nullptr;
      }
    }
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", kName);
}

FecDecoder::~FecDecoder() {
  // Comes first because the thread uses the queues, the event and the lock released below.
  StopDecodeThread();
  ClearPending();
  ready_.clear();
  delete event_;
  delete lock_;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", kName);
}

void FecDecoder::SetBcManager(BcManager* manager) {
  manager_ = manager;
}

void FecDecoder::RegisterDecodeCallBack(FecFrameReceiver* receiver) {
  CriticalSectionScoped lock(lock_);
  receiver_ = receiver;
}

// Returns true when no thread runs, so the destructor may call it again after an explicit stop. On
// failure the thread object is kept, as the thread may still be using it.
bool FecDecoder::StopDecodeThread() {
  ThreadWrapper* thread = thread_;
  if (thread == nullptr) return true;
  thread->SetNotAlive();
  stop_ = true;
  thread_ = nullptr;
  // stop_ is set before this wakes the thread, so the woken ProcessDecode sees it and ends without
  // waiting out its 10 ms.
  if (event_) event_->Set();
  if (!thread->Stop()) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not STOP video decode thread");
    return false;
  }
  delete thread;
  return true;
}

void FecDecoder::FEC_ResetStatus() {
  // Decode and InsertPacket call this with lock_ already held, so the lock has to be re-entrant.
  CriticalSectionScoped lock(lock_);
  // Remembers the last frame out so that InsertPacket can refuse its late packets after the reset.
  // A second reset before any new output keeps the earlier pair.
  if (last_output_frame_ >= 0) {
    reset_frame_ = last_output_frame_;
    reset_frame_ts_ = last_output_ts_;
  }
  last_output_frame_ = -1;
  last_delivered_frame_ = -1;
  status_time_ = -1;
  waiting_ = false;
  wait_start_ = 0;
  pic_start_ = pic_end_ = 0;
  last_decoded_ts_ = 0;
  last_output_ts_ = 0;
  ready_wait_start_ = -1;
  // While this is set, MarkFecSavedFrames leaves the old window's flags alone.
  window_.restart = 1;
  std::memset(picture_flags_, 0, sizeof(picture_flags_));
  history_.assign(BcManager::kGoodBadInfoInterleave, 0);
  last_reported_frame_ = 0;
  ClearPending();
  ready_.clear();
}

int FecDecoder::SetVideoDelay(int ms) {
  if (ms < 0) return -1;
  CriticalSectionScoped lock(lock_);
  // Stored in 90 kHz ticks to compare directly with RTP timestamps: 100 ms is 9000.
  video_delay_ = static_cast<uint32_t>(ms) * 90;
  return 0;
}

int FecDecoder::GetVideoDelayInMs() {
  CriticalSectionScoped lock(lock_);
  return static_cast<int>(video_delay_ / 90);
}

void FecDecoder::send_intra_request() {
  SendMessage(kBcIntraRequest, {}, 1);
}

// Repeats the same message |times| times against loss on the way. Without a manager it is dropped
// silently, and send results are not looked at.
void FecDecoder::SendMessage(uint8_t kind, const std::vector<uint8_t>& payload, int times) {
  BcManager* manager = manager_;
  if (manager == nullptr) return;
  BackChannelMessage message;
  message.kind = kind;
  message.payload = payload;
  for (int i = 0; i < times; ++i) manager->SendBcMessage(message, uid_);
}

// ---------------------------------------------------------------- insertion

int FecDecoder::Decode(const uint8_t* packet, int length, bool key_frame) {
  if (packet == nullptr || length < kFecHeaderLength) {
    ++dropped_packets_;
    return kInvalidPacket;
  }
  // Runs before the packet enters the receive window, so a report triggered here covers earlier
  // packets only.
  BandwidthEstimation(packet, length);
  FecPacketInfo info;
  FEC_RTP_get_info(packet, length, &info);
  if (!FecPacketInfoValid(info) || length - kFecHeaderLength > kFecWorkBufferSize) {
    ++dropped_packets_;
    Trace::Add(kTraceError, kTraceVideo, -1, "%s: invalid evp packet %s", kName, "GetPacketInfo");
    return kInvalidPacket;
  }
  CriticalSectionScoped lock(lock_);
  Frame ready;
  const int result = InsertPacket(packet, length, key_frame, info, &ready);
  if (result == kPictureWindowReset) {
    // InsertPacket has moved the window to this frame and stored nothing of the packet. The frame
    // goes out as a one-frame report with its bit at 0, and the window then starts at the next
    // number: for frame 3000, start becomes 3001.
    send_good_bad_picture(pic_start_, pic_end_, false);
    pic_start_ = pic_end_ + 1;
    std::memset(picture_flags_, 0, sizeof(picture_flags_));
    return result;
  }
  if (ready) {
    HandOver(std::move(ready));
    event_->Set();
    // A restart is still told: the caller starts its own decoding over.
    return result == kSenderRestarted ? result : kFrameReady;
  }
  // Without buffering, five seconds since the last hand-over clear everything, so any frame number
  // can start afresh. The reset puts status_time_ back to -1, so this cannot fire again before
  // another frame is handed over.
  if (result == kStoredOrDropped && !buffering_ && status_time_ >= 0 &&
      Now() - status_time_ > 5000) {
    printf("FEC status not updated for 5000 ms, reset\n");
    FEC_ResetStatus();
  }
  return result;
}

int FecDecoder::InsertPacket(const uint8_t* packet, int length, bool key_frame,
                             const FecPacketInfo& info, Frame* ready) {
  // The codec is the frame's, taken from its own packets: anybody can send a
  // packet stamped with this user's id, and one naming another codec must not
  // make the user's next honest frame go to a decoder that cannot read it.
  const uint32_t pt = info.payload_type;
  // Drops the two low bits, so payload types 100 to 103 all count as 100 and become VP8, and 104
  // to 107 become H.264. Other types keep their own number.
  const uint32_t codec = pt & 124;
  uint32_t payload_type = pt;
  if (codec == 36 || codec == 100)
    payload_type = kVp8PayloadType;
  else if (codec == 40 || codec == 104)
    payload_type = kH264PayloadType;

  const uint32_t frame = info.frame_number;
  const int k = static_cast<int>(info.k);
  const int m = static_cast<int>(info.m);
  const int index = static_cast<int>(info.index);
  // Number and timestamp must both match: a restarted sender may reuse the number, but with
  // another timestamp.
  if (last_output_frame_ < 0 && reset_frame_ == static_cast<int64_t>(frame) &&
      reset_frame_ts_ == info.timestamp) {
    return kStoredOrDropped;
  }
  if (last_output_frame_ >= 0 && frame <= last_output_frame_) {
    // A sender that made its encoder again numbers from 0 once more, however
    // few frames it sent before; only its frames are stamped later than the
    // last frame out (a late packet of a passed frame never is), so a small
    // number with a newer timestamp is a restart too, not just one far back.
    const bool newer = static_cast<int32_t>(info.timestamp - last_output_ts_) > 0;
    // Late packets of the frame just put out are no longer needed for decoding, but still count as
    // received in the loss statistics.
    if (frame == last_output_frame_ && !window_.restart && !newer) {
      update_stat_info(&window_, info.sequence, index, k, m);
      return kStoredOrDropped;
    }
    // With 80 as the last frame out, frame 10 is 70 back and restarts on distance alone, while
    // frame 30 is 50 back and needs a newer timestamp. Frame numbers from 100 up are treated as
    // late in either case.
    if (frame <= 99 && (last_output_frame_ - frame >= 61 || newer)) {
      Trace::Add(kTraceWarning, kTraceVideo, -1, "Fec decoder reset, last output frn %u curr %u",
                 static_cast<uint32_t>(last_output_frame_), frame);
      FEC_ResetStatus();
      // The packet that shows the restart belongs to the new run (its first
      // frame is the key frame the rest predicts from): the fresh decoder
      // takes it, or that frame is lost whenever it has no parity to spare.
      InsertPacket(packet, length, key_frame, info, ready);
      // The nested call cannot come back here: the reset set last_output_frame_ to -1, and this
      // branch needs it at 0 or more.
      return kSenderRestarted;
    }
    return kStoredOrDropped;
  }
  // A start of 0 means no window is set yet. With start 1500, frame 2523 is 1023 ahead and still
  // fits, while frame 2524 moves the window.
  if (frame < pic_start_ || (pic_start_ != 0 && frame - pic_start_ > 1023)) {
    pic_start_ = pic_end_ = frame;
    picture_flags_[0] = 0;
    return kPictureWindowReset;
  }

  // The list is kept sorted by frame number, with the layouts of one number next to each other;
  // the scans below and in IsAnyFrameReady2Decode rely on this.
  auto it = pending_.begin();
  while (it != pending_.end() && (*it)->frame_number < frame) ++it;
  // A packet whose layout (k, m, codec, length) disagrees with a frame's
  // would break its code word. It may be the frame's own packet and the first
  // one taken a forged copy, so each layout of a number collects apart and
  // the one that completes first is the frame; the others are dropped with it.
  RecvRingBuf* buf = nullptr;
  int layouts = 0;
  for (auto same = it; same != pending_.end() && (*same)->frame_number == frame; ++same) {
    RecvRingBuf* b = same->get();
    if (b->k == k && b->m == m && b->payload_type == payload_type && b->packet_length == length) {
      buf = b;
      break;
    }
    ++layouts;
  }
  if (buf != nullptr) {
    // Refusing a repeated index keeps packets.size() equal to the number of distinct packets,
    // which the completeness test below depends on.
    if (buf->have[index]) return kStoredOrDropped;
  } else if (layouts >= kMaxLayoutsPerFrame) {
    ++dropped_packets_;
    return kInvalidPacket;
  } else {
    Frame created(new RecvRingBuf());
    created->frame_number = frame;
    created->timestamp = info.timestamp;
    created->k = k;
    created->m = m;
    created->payload_type = payload_type;
    created->packet_length = length;
    created->key_frame = key_frame;
    created->rotation = info.rotation;
    created->low_stream = low_stream_;
    buf = created.get();
    // Inserting before the first entry of the same or a higher number keeps the order.
    pending_.insert(it, std::move(created));
  }
  buf->packets.push_back({std::vector<uint8_t>(packet, packet + length), index, info.sequence});
  buf->bytes += static_cast<size_t>(length);
  // Must grow by the same amount as buf->bytes, which ErasePending later subtracts.
  pending_bytes_ += static_cast<size_t>(length);
  buf->have[index] = true;
  if (index >= k) buf->data_only = false;
  const int64_t now = Now();
  // Any k distinct packets are enough: with k = 4 and m = 2, the fourth of six completes the
  // frame, whether data or parity. Further packets keep the first completion time.
  if (static_cast<int>(buf->packets.size()) >= k) {
    buf->complete = true;
    if (buf->complete_time < 0) buf->complete_time = now;
    // A complete frame that is not next in line starts the gap clock, which IsAnyFrameReady2Decode
    // measures.
    if (static_cast<int64_t>(frame) != last_output_frame_ + 1 && !waiting_) {
      waiting_ = true;
      wait_start_ = now;
    }
  }
  update_stat_info(&window_, info.sequence, index, k, m);

  // From here on the limits may erase the entry buf points to, so buf must not be used any more.
  if (!buffering_ || last_output_frame_ < 0) {
    if (static_cast<int>(pending_.size()) >= kMaxPendingFrames) ErasePending(pending_.begin());
  } else if (pending_.size() > kMaxBufferedFrames) {
    ErasePending(pending_.begin());
  } else if (!pending_.empty() &&
             pending_.back()->timestamp - last_output_ts_ >= kBufferingForceTicks) {
    RecvRingBuf* oldest = pending_.front().get();
    if (oldest->complete) {
      // Pretending the previous number was put out makes this frame next in line, so the search
      // below takes it at once: for frame 40, last_output_frame_ becomes 39.
      last_output_frame_ = static_cast<int64_t>(oldest->frame_number) - 1;
    } else {
      // An incomplete oldest frame is given up instead. Counting its number as put out makes its
      // late packets and other layouts fall away.
      last_output_frame_ = oldest->frame_number;
      last_output_ts_ = oldest->timestamp;
      ErasePending(pending_.begin());
    }
  }
  BoundPendingBytes();
  *ready = IsAnyFrameReady2Decode();
  return kStoredOrDropped;
}

// Takes the next frame in number order, or, once the wait for a gap has run out, the first
// complete frame beyond it. The caller must hold lock_ and pass the result to HandOver, since
// last_output_frame_ has already moved on.
FecDecoder::Frame FecDecoder::IsAnyFrameReady2Decode() {
  const int64_t limit = buffering_ ? 5000 : 30;
  const int64_t now = Now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    RecvRingBuf* buf = it->get();
    const int64_t number = buf->frame_number;
    if (number == last_output_frame_ + 1 && buf->complete) {
      Frame taken;
      ErasePending(it, &taken);
      last_output_frame_ = number;
      waiting_ = false;
      return taken;
    }
    // Clears what a skipped gap left behind: incomplete older frames and other layouts of a number
    // already taken.
    if (number <= last_output_frame_) {
      it = ErasePending(it);
      continue;
    }
    // With buffering, once a frame has been put out, only a key frame may jump a gap; complete
    // delta frames stay until their predecessors arrive. Without buffering, if 10 was the last
    // frame out and 12 completes at 1000 ms, 12 is taken from 1031 ms on.
    if (buf->complete && (!buffering_ || last_output_frame_ < 0 || buf->key_frame)) {
      if (!waiting_) {
        waiting_ = true;
        wait_start_ = now;
      } else if (now - wait_start_ > limit) {
        // The missing frames are given up; the wait keeps running, so a further
        // gap right after is skipped at once.
        Frame taken;
        ErasePending(it, &taken);
        last_output_frame_ = number;
        return taken;
      }
      return nullptr;
    }
    ++it;
  }
  return nullptr;
}

std::list<FecDecoder::Frame>::iterator FecDecoder::ErasePending(std::list<Frame>::iterator it,
                                                                Frame* taken) {
  // Must come before the move, which leaves the list entry null.
  pending_bytes_ -= (*it)->bytes;
  if (taken != nullptr) *taken = std::move(*it);
  return pending_.erase(it);
}

void FecDecoder::ClearPending() {
  pending_.clear();
  pending_bytes_ = 0;
}

void FecDecoder::BoundPendingBytes() {
  // Neither cap on frame count nor the media clock holds a sender whose frames
  // are large and whose timestamps stand still: the bytes are bounded too. The
  // newest frame stays; the oldest waiting ones give way.
  uint32_t dropped = 0;
  while (pending_bytes_ > kMaxBufferedBytes && pending_.size() > 1) {
    ErasePending(pending_.begin());
    ++dropped;
  }
  if (dropped == 0) return;
  dropped_frames_ += dropped;
  Trace::Add(kTraceWarning, kTraceVideo, -1,
             "%s: waiting frames held over %u bytes, %u oldest dropped (%u in all)", kName,
             static_cast<unsigned>(kMaxBufferedBytes), dropped, dropped_frames_.load());
}

size_t FecDecoder::buffered_bytes() {
  CriticalSectionScoped lock(lock_);
  return pending_bytes_;
}

void FecDecoder::MovePictureWindowTo(uint32_t frame_number, bool restart_if_older) {
  // Set even when the window stays where it is. For an older frame the end then lies before the
  // start, which makes ReportPicturesAndAdvance send nothing.
  pic_end_ = frame_number;
  // A start 1,024 or more behind moves to the frame. An older frame leaves the
  // window alone (its report would come before the start), unless it is a key
  // frame, which is reported at once and so restarts the window.
  const bool older = frame_number < pic_start_;
  if (pic_start_ == 0 || (older && restart_if_older) ||
      (!older && frame_number - pic_start_ >= 1024)) {
    pic_start_ = frame_number;
    std::memset(picture_flags_, 0, sizeof(picture_flags_));
  }
}

// Caller holds lock_. Puts the frame in the ready queue and settles what depends on its being
// complete: statistics marks, the early key-frame report and the timestamp later packets are
// compared with.
void FecDecoder::HandOver(Frame frame) {
  status_time_ = Now();
  payload_type_ = frame->payload_type;
  // Keeps where the receive window ended at the last two hand-overs, so that
  // ReportNetworkStatistics does not count packets still on their way as lost.
  prev_ends_[1] = prev_ends_[0];
  prev_ends_[0] = window_.max_end;
  MarkFecSavedFrames(*frame);
  if (frame->key_frame || frame->frame_number == 0) {
    MovePictureWindowTo(frame->frame_number, true);
    // A key frame is reported good as soon as it is complete, before decoding. With the window
    // starting at 5 and key frame 8, the report covers 5 to 8 with bits 0, 0, 0, 1.
    picture_flags_[frame->frame_number - pic_start_] = 1;
    send_good_bad_picture(pic_start_, pic_end_, true);
    pic_start_ = pic_end_ + 1;
    std::memset(picture_flags_, 0, sizeof(picture_flags_));
  }
  last_output_ts_ = frame->timestamp;
  reset_frame_ = -1;
  ready_.push_back(std::move(frame));
}

void FecDecoder::MarkFecSavedFrames(const RecvRingBuf& frame) {
  if (frame.m < 1 || window_.restart || frame.packets.empty()) return;
  const RecvPacket& first = frame.packets.front();
  // Works back from any packet to the first sequence number of the code word: sequence 5 with
  // index 7 gives -2, masked to 65534. The loop below then lifts it to the window's unwrapped
  // numbering.
  int64_t start = (first.sequence - first.index) & 0xFFFF;
  const int64_t base = window_.base;
  while (start < base && base - start > 32768) start += 65536;
  for (int j = 0; j < frame.k + frame.m; ++j) {
    const int64_t pos = start + j - base;
    // Flag 1 is received, 0 lost, and 2 lost but repaired. A complete frame with parity can
    // restore all its packets, so its gaps become 2; positions outside the window are skipped.
    if (pos >= 0 && pos < FecRecvWindow::kSize && window_.flags[pos] != 1) window_.flags[pos] = 2;
  }
}

// ---------------------------------------------------------------- picture reports

void FecDecoder::send_good_bad_picture(uint32_t start, uint32_t end, bool key) {
  // Caller holds lock_. Sends one bit per frame from start to end, followed by up to 7 bits of
  // earlier frames, so that a lost report is partly covered by the next one.
  if (end < start) return;
  const uint32_t count = end - start + 1;
  const uint32_t hist = std::min<uint32_t>(1023 - std::min<uint32_t>(end - start, 1023), 7);
  // The count travels in one byte. A longer range is not sent and leaves the history as it was,
  // but the callers still move the window past it.
  if (count > 255) {
    printf("ERROR too many frames %d start number %u end number %u IDR? %d\n",
           static_cast<int>(count), start, end, key ? 1 : 0);
    return;
  }
  // The history is valid only when this report continues the last one; after a jump the earlier
  // frames are sent as 0.
  if (last_reported_frame_ + 1 != start) history_.assign(BcManager::kGoodBadInfoInterleave, 0);
  std::vector<uint8_t> bits;
  bits.reserve(count + hist);
  for (uint32_t i = 0; i < count; ++i) bits.push_back(picture_flags_[i] & 1);
  // History: frames start-1, start-2, ... newest first.
  for (uint32_t i = 0; i < hist; ++i) bits.push_back(history_[history_.size() - 1 - i]);
  const uint32_t keep = std::min<uint32_t>(count, BcManager::kGoodBadInfoInterleave);
  // Runs after the old history has been copied into the report. Each push is paired with a pop, so
  // the length stays at 7.
  for (uint32_t i = count - keep; i < count; ++i) {
    history_.push_back(picture_flags_[i] & 1);
    history_.pop_front();
  }
  last_reported_frame_ = end;
  // The low stream's H.264 frames are not reported, yet history and position move on as if they
  // were.
  if (!(payload_type_ == kH264PayloadType && low_stream_))
    SendMessage(kBcPictureReport, BuildPictureReport(start, bits, static_cast<int>(count)),
                key ? 3 : 1);
  std::memset(picture_flags_, 0, std::min<size_t>(count + hist, sizeof(picture_flags_)));
}

// Caller holds lock_; try_good_bad_picture is the same step for callers that do not.
void FecDecoder::ReportPicturesAndAdvance(bool key) {
  if (pic_end_ < pic_start_) return;
  send_good_bad_picture(pic_start_, pic_end_, key);
  pic_start_ = pic_end_ + 1;
  std::memset(picture_flags_, 0, sizeof(picture_flags_));
}

void FecDecoder::try_good_bad_picture(bool key) {
  CriticalSectionScoped lock(lock_);
  ReportPicturesAndAdvance(key);
}

void FecDecoder::AfterDecodeAFrame(bool ok, bool key) {
  CriticalSectionScoped lock(lock_);
  // Wraps to a huge number for a frame before the window, such as a key frame already reported by
  // HandOver. Its result is then ignored, and the report below is skipped too.
  const uint32_t pos = last_decoded_frame_ - pic_start_;
  if (pos < 1024) picture_flags_[pos] = ok ? 1 : 0;
  ReportPicturesAndAdvance(key);
}

void FecDecoder::OnDecodingResult(bool key_frame, int error) {
  AfterDecodeAFrame(error == 0, key_frame);
}

// ---------------------------------------------------------------- decode thread

bool FecDecoder::Run(void* object) {
  return static_cast<FecDecoder*>(object)->ProcessDecode();
}

bool FecDecoder::ProcessDecode() {
  // The short timeout lets gap waits and the video delay run out even when no packet arrives to
  // set the event.
  if (event_ && event_->Wait(10) == kEventError) return true;
  // The only way to return false, which ends the thread.
  if (stop_) return false;
  Frame taken;
  {
    CriticalSectionScoped lock(lock_);
    if (receiver_ == nullptr) return true;
    Frame ready = IsAnyFrameReady2Decode();
    if (ready) HandOver(std::move(ready));
    if (!ready_.empty()) {
      RecvRingBuf* oldest = ready_.front().get();
      const int64_t now = Now();
      // A frame goes out when its timestamp is far enough past the last one decoded, when 181 are
      // waiting, or after 151 ms. With a delay of 9000 ticks, a frame 3000 ticks on has to wait
      // for one of the last two. A delay of 0 lets each frame through.
      if (oldest->timestamp - last_decoded_ts_ >= video_delay_ ||
          static_cast<int>(ready_.size()) >= kMaxReadyFrames ||
          (ready_wait_start_ >= 0 && now - ready_wait_start_ >= kReadyWaitMs)) {
        taken = std::move(ready_.front());
        ready_.pop_front();
        // Done under lock_ and before delivery, so that the window already covers this frame when
        // its result comes back.
        MovePictureWindowTo(taken->frame_number, false);
        ready_wait_start_ = -1;
        last_decoded_ts_ = taken->timestamp;
      } else if (ready_wait_start_ < 0) {
        ready_wait_start_ = now;
      }
    }
  }
  // Runs without lock_, so rebuilding and the receiver's work do not hold up Decode.
  if (taken) DeliverFrame(std::move(taken));
  return true;
}

// Rebuilds into output_ through buffers shared by all frames, so only one frame may be rebuilt at
// a time. The list points into the frame's packets, which must outlive the call.
int FecDecoder::DecodeAFrame(const RecvRingBuf& frame) {
  // A frame holds at most 255 packets: one per index.
  int count = 0;
  for (const RecvPacket& p : frame.packets)
    rebuild_list_[count++] = {p.data.data(), static_cast<int>(p.data.size()), p.index};
  return FecRebuildFrame(rebuild_list_, count, frame.k, frame.m, frame.data_only, work_,
                         kFecWorkBufferSize, output_.data(), static_cast<int>(output_.size()));
}

void FecDecoder::DeliverFrame(Frame frame) {
  const int length = DecodeAFrame(*frame);
  FecFrameReceiver* receiver;
  uint32_t payload_type;
  bool predecessor_lost = false;
  {
    // Set before the hand-over, so that a receiver that decodes at once has its
    // result counted for this frame.
    CriticalSectionScoped lock(lock_);
    receiver = receiver_;
    payload_type = frame->payload_type;
    last_decoded_frame_ = frame->frame_number;
    // Only main-stream frames are judged: the low stream leaves frames out by
    // design, so a gap there says nothing of a loss.
    const bool low = frame->low_stream != 0;
    // A delta frame is flagged unless the frame directly before it was delivered from the main
    // stream: 12 after 10 is flagged, and so is the first delta frame after a reset.
    predecessor_lost = !low && !frame->key_frame &&
                       (last_delivered_frame_ < 0 || last_delivered_low_ ||
                        static_cast<int64_t>(frame->frame_number) != last_delivered_frame_ + 1);
    // A frame that failed to rebuild does not count as delivered, so the next main-stream delta
    // frame is flagged. It gets no result either, and its bit goes out as 0 with the next report.
    if (length > 0) {
      last_delivered_frame_ = frame->frame_number;
      last_delivered_low_ = low;
    }
  }
  if (length > 0 && receiver) {
    TavixRtcRTPHeader header;
    header.header.markerBit = true;
    header.header.payloadType = static_cast<uint8_t>(payload_type);
    header.header.timestamp = frame->timestamp;
    header.frameType = kVideoFrameDelta;
    header.video.isFirstPacket = true;
    header.video.codec = payload_type == kVp8PayloadType ? kRtpVideoVp8 : kRtpVideoH264;
    if (header.video.codec == kRtpVideoH264) header.video.h264.frameNumber = frame->frame_number;
    header.video.rotation = frame->rotation;
    header.video.predecessorLost = predecessor_lost;
    // The local time at which the frame became complete, not a time from the sender.
    header.captureTimeMs = frame->complete_time;
    // Points at output_, which the next frame overwrites.
    receiver->OnReceivedPayloadData(uid_, output_.data(), static_cast<size_t>(length), &header,
                                    frame->low_stream != 0);
  }
}

// ---------------------------------------------------------------- receive statistics

void FecDecoder::BandwidthEstimation(const uint8_t* packet, int length) {
  FecPacketInfo info;
  if (length < 0 || !FEC_RTP_get_info(packet, static_cast<size_t>(length), &info)) return;
  // Arrival time in 90 kHz ticks, the unit of the video timestamps, so that the two can be
  // subtracted.
  const uint32_t arrival = static_cast<uint32_t>(Now() * 90);
  DoBandwidthEstimation(arrival, info.timestamp, info.ssrc, info.sequence,
                        static_cast<uint32_t>(length));
}

int FecDecoder::DoBandwidthEstimation(uint32_t arrival, uint32_t timestamp, uint32_t ssrc,
                                      uint16_t sequence, uint32_t length) {
  // Measures packets in groups; a group_first_arrival_ of 0 means none is open. A new ssrc
  // abandons the open group and starts another.
  if (group_first_arrival_ != 0 && ssrc == ssrc_) {
    latest_arrival_ = arrival;
    // True when the value is newer but numerically smaller, that is, it has passed its maximum.
    // The group is then dropped rather than measured across the wrap.
    const bool ts_wrap =
        timestamp<group_max_ts_&& static_cast<int32_t>(timestamp - group_max_ts_)> 0;
    const bool seq_wrap =
        sequence<group_max_seq_&& static_cast<int16_t>(sequence - group_max_seq_)> 0;
    if (ts_wrap || seq_wrap) {
      group_first_arrival_ = 0;
      return 0;
    }
    if (static_cast<int32_t>(timestamp - group_max_ts_) > 0) group_max_ts_ = timestamp;
    if (static_cast<int16_t>(sequence - group_max_seq_) > 0) group_max_seq_ = sequence;
    ++group_packets_;
    group_bytes_ += length;
    // Rings b and d keep the first arrivals and timestamps of the ssrc as a reference, while a and
    // c go on taking the latest.
    if (!ring_b_.Full()) ring_b_.Push(arrival);
    if (!ring_d_.Full()) ring_d_.Push(timestamp);
    ring_a_.Push(arrival);
    ring_c_.Push(timestamp);
  } else {
    if (ssrc != ssrc_) {
      ring_a_.Clear();
      ring_b_.Clear();
      ring_c_.Clear();
      ring_d_.Clear();
      ring_b_.Push(arrival);
      ring_d_.Push(timestamp);
      ssrc_ = ssrc;
    }
    group_first_arrival_ = latest_arrival_ = arrival;
    group_first_ts_ = group_max_ts_ = timestamp;
    group_first_seq_ = group_max_seq_ = sequence;
    // The opening packet is not counted, which matches |expected| below: sequences 100 to 109 give
    // 9 expected, and 9 counted if none is lost.
    group_packets_ = group_bytes_ = 0;
    ring_a_.Push(arrival);
    ring_c_.Push(timestamp);
  }
  const uint32_t expected = static_cast<uint16_t>(group_max_seq_ - group_first_seq_);
  if (expected >= group_packets_) {
    group_loss_ = expected ? static_cast<double>(expected - group_packets_) / expected : 0;
  } else {
    // Duplicates can push the count above what the sequence numbers allow; it is cut back and the
    // loss is 0.
    group_packets_ = expected;
    group_loss_ = 0;
  }
  const uint32_t arrival_span = arrival - group_first_arrival_;
  const uint32_t ts_span = group_max_ts_ - group_first_ts_;
  if (arrival_span == 0 || ts_span == 0) return 0;
  // A group stays open until it spans 90,000 ticks, one second, or 90 sequence numbers.
  if (arrival_span <= 89999 && expected <= 89) return 0;

  const int64_t diff = static_cast<int64_t>(ts_span) - arrival_span;
  // Negative when packets took longer to arrive than to be sent: a timestamp span of 90000 against
  // an arrival span of 99000 gives -10 percent.
  const int64_t magnitude = (diff < 0 ? -diff : diff) * 100 / ts_span;
  const int timing = static_cast<int>(diff < 0 ? -magnitude : magnitude);
  // A span below one millisecond still counts as one.
  const uint64_t span_ms = std::max<uint32_t>(1, arrival_span / 90);
  const uint64_t bitrate = static_cast<uint64_t>(group_bytes_) * 8000 / span_ms;
  // How far timestamps have run ahead of arrivals since the ssrc began, in ms. If arrivals
  // advanced 9000 ticks and timestamps 8100, the result is -900 / 90 = -10, meaning that delay has
  // grown.
  const int64_t drift =
      (ring_b_.Average() - ring_a_.Average() + ring_c_.Average() - ring_d_.Average()) / 90;
  ReportNetworkStatistics(static_cast<uint32_t>(bitrate / 1000), timing, static_cast<int>(drift),
                          group_max_seq_);
  group_first_arrival_ = 0;
  return 0;
}

int FecDecoder::ReportNetworkStatistics(uint32_t kbps, int timing_percent, int drift_ms,
                                        uint16_t max_sequence) {
  uint32_t lost = 0, not_repaired = 0;
  uint32_t received;
  uint32_t histogram[1024] = {0};
  uint32_t bursts = 0;
  bool send;
  {
    CriticalSectionScoped lock(lock_);
    int64_t max_seq = max_sequence;
    const int64_t base = window_.base;
    while (max_seq < base && base - max_seq > 32768) max_seq += 65536;
    // Judges losses only up to the window's end at the last hand-over, or at the one before if the
    // last is not below the newest sequence.
    const int64_t end =
        static_cast<int64_t>(prev_ends_[0]) < max_seq ? prev_ends_[0] : prev_ends_[1];
    uint32_t run = 0;
    for (int64_t s = base; s < end && s - base < FecRecvWindow::kSize; ++s) {
      const uint8_t flag = window_.flags[s - base];
      if (flag != 1) {
        ++lost;
        if (flag == 0) ++not_repaired;
        ++run;
      }
      // A run of losses ends at a received packet or at the last position, so a burst at the very
      // end is counted too.
      if ((flag == 1 || s + 1 == end) && run > 0) {
        if (bursts < 1024) {
          ++histogram[std::min<uint32_t>(run, 1023)];
          ++bursts;
        }
        run = 0;
      }
    }
    received = window_.count;
    const double total = static_cast<double>(lost) + received;
    loss_before_ = total > 0 ? lost / total : 0;
    const double after = total > 0 ? not_repaired / total : 0;
    // Rises faster than it falls: from 0, a loss of 0.08 gives 0.03; from 0.08, a loss of 0 gives
    // 0.07.
    loss_after_ =
        after >= loss_after_ ? (5 * loss_after_ + 3 * after) / 8 : (7 * loss_after_ + after) / 8;
    send = !(payload_type_ == kH264PayloadType && low_stream_);
    window_.restart = 1;
  }
  longest_burst_ = common_burst_ = common_burst_count_ = 0;
  // Going from long to short with a strict comparison lets the longer burst win a tie: runs of 1,
  // 1, 3 and 3 give 3 as the common length, with count 2.
  for (uint32_t len = 1023; len >= 1; --len) {
    if (histogram[len] == 0) continue;
    if (longest_burst_ == 0) longest_burst_ = len;
    if (histogram[len] > common_burst_count_) {
      common_burst_ = len;
      common_burst_count_ = histogram[len];
    }
  }
  if (send)
    send_network_statistics(rate_factor_ * kbps, loss_before_, longest_burst_, common_burst_,
                            common_burst_count_, timing_percent, drift_ms);
  return 0;
}

// Fills the fixed 18-byte payload: bandwidth, then the loss rate, the burst figures and the two
// timing values, each group behind its tag.
void FecDecoder::send_network_statistics(uint32_t bandwidth, double loss, uint32_t longest,
                                         uint32_t common, uint32_t common_count, int timing_percent,
                                         int drift_ms) {
  std::vector<uint8_t> p(kBcNetworkStatisticsLength, 0);
  PutBe16(&p[0], bandwidth & 0xFFFF);
  p[2] = kPacketLossRate;
  // A fraction of 32768, so 0.25 travels as 8192; a value outside 0 to 1 is sent as 0.
  PutBe16(&p[3], (loss >= 0 && loss <= 1) ? static_cast<uint32_t>(loss * 32768) : 0);
  p[5] = kPacketLossBurst;
  // The burst figures have one byte each and stop at 255 instead of wrapping.
  p[6] = static_cast<uint8_t>(std::min<uint32_t>(longest, 255));
  p[7] = static_cast<uint8_t>(std::min<uint32_t>(common, 255));
  p[8] = static_cast<uint8_t>(std::min<uint32_t>(common_count, 255));
  p[9] = kBandwidthIndicate;
  PutBe32(&p[10], EncodeBcSigned(timing_percent));
  PutBe32(&p[14], EncodeBcSigned(drift_ms));
  SendMessage(kBcNetworkStatistics | kBcNetworkStatisticsFlag, p, 1);
}

void FecDecoder::ResetBwEst(int factor) {
  FEC_ResetStatus();
  TakeStream(factor);
}

// Switches streams without dropping waiting frames, unlike ResetBwEst. The open group is abandoned
// so that one measurement does not mix two streams. Factor 1 is the main stream, and any other
// marks frames created from now on as low stream.
void FecDecoder::TakeStream(int factor) {
  rate_factor_ = static_cast<uint32_t>(factor);
  group_first_arrival_ = 0;
  CriticalSectionScoped lock(lock_);
  low_stream_ = factor != 1 ? 1 : 0;
}

double FecDecoder::GetLossRateAfterFec() {
  CriticalSectionScoped lock(lock_);
  return loss_after_;
}

// The value of the last report alone, whereas the rate after FEC is smoothed over reports.
double FecDecoder::GetLossRateBeforeFec() {
  CriticalSectionScoped lock(lock_);
  return loss_before_;
}

}  // namespace TavixRTC
