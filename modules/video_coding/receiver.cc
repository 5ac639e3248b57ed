/*
 * Feeds packets into a jitter buffer and hands frames out for decoding once their render time is
 * known. InsertPacket fills the buffer and, when a packet completes a frame, gives the timing a
 * sample that ties the RTP timestamp to the local clock. FrameForDecoding and FrameForDecodingEx
 * pick the next timestamp, pass the jitter estimate to the timing, check the render time through
 * TimingError and only then extract the frame. An extracted frame goes back through ReleaseFrame.
 * A second receiver passed to FrameForDecoding has its state driven by the frames extracted here.
 */
#include "modules/video_coding/receiver.h"

#include <algorithm>
#include <cstdlib>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// Bounds the distance between a render time and now, and also the minimum delay that
// SetMinReceiverDelay accepts.
constexpr int kMaxVideoDelayMs = 10000;
// The comparison is strict: a frame 50 ms ahead is taken, one 51 ms ahead is left in the buffer.
constexpr int64_t kMaxLiveLeadMs = 50;
}  // namespace

VCMReceiver::VCMReceiver(VCMTiming* timing, Clock* clock, EventFactory* event_factory,
                         int32_t vcm_id, int32_t receiver_id, bool master)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      vcm_id_(vcm_id),
      clock_(clock),
      receiver_id_(receiver_id),
      master_(master),
      jitter_buffer_(clock, event_factory, vcm_id, receiver_id, master),
      timing_(timing),
      render_wait_event_(event_factory->CreateEvent()),
      state_(kPassive),
      max_video_delay_ms_(kMaxVideoDelayMs) {}

VCMReceiver::~VCMReceiver() { render_wait_event_->Set(); }

// The first call starts the jitter buffer; a later one finds it running and empties it instead. A
// master then goes to kReceiving, while a dual receiver stays kPassive until UpdateState moves it
// on.
void VCMReceiver::Reset() {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!jitter_buffer_.Running()) {
    jitter_buffer_.Start();
  } else {
    jitter_buffer_.Flush();
  }
  render_wait_event_->Reset();
  state_ = master_ ? kReceiving : kPassive;
}

int32_t VCMReceiver::Initialize() {
  Reset();
  CriticalSectionScoped cs(crit_sect_.get());
  // SetNackMode takes crit_sect_ again while it is held here, so the lock has to be re-entrant.
  if (!master_) SetNackMode(kNoNack, -1, -1);
  return 0;
}

void VCMReceiver::UpdateRtt(uint32_t rtt) { jitter_buffer_.UpdateRtt(rtt); }

// Maps the jitter buffer's result to 0, kFlushed or kJitterBufferError. A packet that came too
// late returns 0 just like an inserted one, so the caller cannot tell them apart.
int32_t VCMReceiver::InsertPacket(const VCMPacket& packet, uint16_t /*frame_width*/,
                                  uint16_t /*frame_height*/) {
  bool retransmitted = false;
  const VCMFrameBufferEnum ret = jitter_buffer_.InsertPacket(packet, &retransmitted);
  if (ret == kOldPacket) return 0;
  // Tested ahead of the negative codes, so that a flush reaches the caller as kFlushed and not as
  // an insertion error.
  if (ret == kFlushIndicator) return kFlushed;
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(),
               "Error inserting packet seqnum=%u, timestamp=%u", packet.seqNum, packet.timestamp);
    return kJitterBufferError;
  }
  if (ret == kCompleteSession) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "Received a frame (type %d)",
               static_cast<int>(packet.frameType));
    // Retransmitted frames would skew the mapping, but without any mapping
    // every render time is "now + delay" and the live pump, which waits for a
    // frame to come within 50 ms of its render time, never takes one: a
    // stream whose frames all complete with a late or resent packet (heavy
    // reordering under NACK) starts from such a frame instead.
    if (!retransmitted || !timing_->HasTimestampEstimate())
      timing_->IncomingTimestamp(packet.timestamp, clock_->TimeInMilliseconds());
  }
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "Packet seqnum=%u timestamp=%u inserted at %u", packet.seqNum, packet.timestamp,
               static_cast<unsigned>(clock_->TimeInMilliseconds()));
  }
  return 0;
}

// Returns true when the render time is negative, when it lies too far from now in either
// direction, or when the timing's target delay exceeds the bound. With the default bound and now =
// 50000, render times of 39000 and 61000 both fail, being 11000 ms away. A failure has side
// effects: the buffered frames are gone and the timing starts over, so the caller must not go on
// to extract the frame it was looking at.
bool VCMReceiver::TimingError(int64_t render_time_ms, int64_t now_ms) {
  bool error = false;
  if (render_time_ms < 0) {
    error = true;
  } else if (std::llabs(render_time_ms - now_ms) > max_video_delay_ms_) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
               "This frame is out of our delay bounds, resetting jitter buffer: %d > %d",
               static_cast<int>(std::min<int64_t>(std::llabs(render_time_ms - now_ms), INT32_MAX)),
               max_video_delay_ms_);
    error = true;
  } else if (static_cast<int>(timing_->TargetVideoDelay()) > max_video_delay_ms_) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
               "More than %u ms target delay. Flushing jitter buffer andresetting timing.",
               static_cast<unsigned>(max_video_delay_ms_));
    error = true;
  }
  if (error) {
    jitter_buffer_.Flush();
    timing_->Reset();
  }
  return error;
}

VCMEncodedFrame* VCMReceiver::FrameForDecoding(uint16_t max_wait_time_ms,
                                               int64_t& next_render_time_ms, bool render_timing,
                                               VCMReceiver* dual_receiver) {
  // Taken before the buffer is asked, because the time spent waiting for a complete frame counts
  // against max_wait_time_ms further down.
  const int64_t start_time_ms = clock_->TimeInMilliseconds();
  uint32_t frame_timestamp = 0;
  bool found_frame = jitter_buffer_.NextCompleteTimestamp(max_wait_time_ms, &frame_timestamp);
  if (!found_frame) {
    // With no complete frame in time, a passive dual receiver under NACK gets a copy of this
    // jitter buffer, unless the next frame follows on without a gap. The copy has to come before
    // the extraction below, while the dual receiver can still start from the same state.
    if (dual_receiver != nullptr && dual_receiver->State() == kPassive &&
        dual_receiver->NackMode() == kNack) {
      if (!jitter_buffer_.CompleteSequenceWithNextFrame())
        dual_receiver->CopyJitterBufferStateFromReceiver(*this);
    }
    // Falls back to a frame that may lack packets; FrameForDecodingEx has no such step and returns
    // null instead.
    found_frame = jitter_buffer_.NextMaybeIncompleteTimestamp(&frame_timestamp);
  }
  if (!found_frame) return nullptr;

  // The jitter estimate and the frame's timestamp go to the timing first, so that the render time
  // is asked for with this frame's figures already in place.
  timing_->SetJitterDelay(jitter_buffer_.EstimatedJitterMs());
  const int64_t now_ms = clock_->TimeInMilliseconds();
  timing_->UpdateCurrentDelay(frame_timestamp);
  next_render_time_ms = timing_->RenderTimeMs(frame_timestamp, now_ms);
  // The caller's next_render_time_ms has been written by now, so it holds a value even when null
  // is returned.
  if (TimingError(next_render_time_ms, now_ms)) return nullptr;

  if (!render_timing) {
    // What is left of the caller's wait, never below zero. With max_wait_time_ms = 200 and 150 ms
    // already spent, 50 ms remain; a frame that needs 80 ms more is then left in the buffer.
    const int64_t available_wait =
        std::max<int64_t>(0, max_wait_time_ms - (clock_->TimeInMilliseconds() - start_time_ms));
    const uint32_t wait_time_ms = timing_->MaxWaitingTime(next_render_time_ms, now_ms);
    if (available_wait < wait_time_ms) {
      // Not enough of the wait left: the frame stays for the next call.
      render_wait_event_->Wait(max_wait_time_ms);
      return nullptr;
    }
    render_wait_event_->Wait(wait_time_ms);
  }

  VCMEncodedFrame* frame = jitter_buffer_.ExtractAndSetDecode(frame_timestamp);
  if (frame == nullptr) return nullptr;
  frame->SetRenderTime(next_render_time_ms);
  // The dual receiver's state follows the frame as extracted, so this comes after
  // ExtractAndSetDecode.
  if (dual_receiver != nullptr) dual_receiver->UpdateState(*frame);
  // A complete frame gave the timing its sample in InsertPacket. An incomplete one never got
  // there, so its last packet's arrival time is used now, unless that time is negative or a resent
  // packet was involved.
  if (!frame->Complete()) {
    bool retransmitted = false;
    const int64_t last_packet_time_ms = jitter_buffer_.LastPacketTime(frame, &retransmitted);
    if (last_packet_time_ms >= 0 && !retransmitted)
      timing_->IncomingTimestamp(frame_timestamp, last_packet_time_ms);
  }
  return frame;
}

// Variant for a caller that polls: it takes complete timestamps only and does not wait for the
// render time. The render time is written even when a frame is judged too early and null is
// returned.
VCMEncodedFrame* VCMReceiver::FrameForDecodingEx(uint16_t max_wait_time_ms,
                                                 int64_t* next_render_time_ms) {
  uint32_t frame_timestamp = 0;
  if (!jitter_buffer_.NextCompleteTimestamp(max_wait_time_ms, &frame_timestamp)) return nullptr;
  timing_->SetJitterDelay(jitter_buffer_.EstimatedJitterMs());
  const int64_t now_ms = clock_->TimeInMilliseconds();
  timing_->UpdateCurrentDelay(frame_timestamp);
  *next_render_time_ms = timing_->RenderTimeMs(frame_timestamp, now_ms);
  if (TimingError(*next_render_time_ms, now_ms)) return nullptr;
  // Runs before the lead check, so the timing's delay is updated on each poll, also for a frame
  // that stays in the buffer.
  timing_->UpdateCurrentDelay(*next_render_time_ms, now_ms);
  // The live pump polls again: a frame more than 50 ms early stays.
  if (*next_render_time_ms - now_ms > kMaxLiveLeadMs) return nullptr;
  VCMEncodedFrame* frame = jitter_buffer_.ExtractAndSetDecode(frame_timestamp);
  if (frame == nullptr) return nullptr;
  frame->SetRenderTime(*next_render_time_ms);
  if (!frame->Complete()) {
    bool retransmitted = false;
    const int64_t last_packet_time_ms = jitter_buffer_.LastPacketTime(frame, &retransmitted);
    if (last_packet_time_ms >= 0 && !retransmitted)
      timing_->IncomingTimestamp(frame_timestamp, last_packet_time_ms);
  }
  return frame;
}

void VCMReceiver::ReleaseFrame(VCMEncodedFrame* frame) { jitter_buffer_.ReleaseFrame(frame); }

void VCMReceiver::ReceiveStatistics(uint32_t* bitrate, uint32_t* framerate) {
  unsigned int rate = 0;
  unsigned int frames = 0;
  // The jitter buffer takes the frame count first and the bit rate second, the reverse of this
  // method's own parameters.
  jitter_buffer_.IncomingRateStatistics(&frames, &rate);
  *bitrate = rate;
  *framerate = frames;
}

void VCMReceiver::ReceivedFrameCount(VCMFrameCount* frame_count) const {
  jitter_buffer_.FrameStatistics(&frame_count->numDeltaFrames, &frame_count->numKeyFrames);
}

uint32_t VCMReceiver::DiscardedPackets() const {
  return static_cast<uint32_t>(jitter_buffer_.num_discarded_packets());
}

// Besides passing the mode on, this puts a receiver that is not the master back to kPassive,
// whatever state it was in.
void VCMReceiver::SetNackMode(VCMNackMode nack_mode, int low_rtt_nack_threshold_ms,
                              int high_rtt_nack_threshold_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  jitter_buffer_.SetNackMode(nack_mode, low_rtt_nack_threshold_ms, high_rtt_nack_threshold_ms);
  if (!master_) state_ = kPassive;
}

void VCMReceiver::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                  int max_incomplete_time_ms) {
  jitter_buffer_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack,
                                 max_incomplete_time_ms);
}

VCMNackMode VCMReceiver::NackMode() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return jitter_buffer_.nack_mode();
}

// Copies all or nothing: with room for 10 numbers and 12 in the list, nothing is written, the
// length is 0 and kNackNeedMoreMemory is returned. On a key frame request the list is still filled
// in. An empty list gives kNackOk with length 0 when no key frame is wanted.
VCMNackStatus VCMReceiver::NackList(uint16_t* nack_list, uint16_t size,
                                    uint16_t* nack_list_length) {
  bool request_key_frame = false;
  std::vector<uint16_t> list;
  jitter_buffer_.GetNackList(&list, &request_key_frame);
  if (list.size() > size) {
    *nack_list_length = 0;
    return kNackNeedMoreMemory;
  }
  std::copy(list.begin(), list.end(), nack_list);
  *nack_list_length = static_cast<uint16_t>(list.size());
  return request_key_frame ? kNackKeyFrameRequest : kNackOk;
}

// More than a query: when the last timestamp decoded here equals that of the dual frame, the dual
// receiver is moved to kWaitForPrimaryDecode. A null frame counts as not caught up.
bool VCMReceiver::DualDecoderCaughtUp(VCMEncodedFrame* dual_frame,
                                      VCMReceiver& dual_receiver) const {
  if (dual_frame == nullptr) return false;
  if (jitter_buffer_.LastDecodedTimestamp() == dual_frame->TimeStamp()) {
    dual_receiver.UpdateState(kWaitForPrimaryDecode);
    return true;
  }
  return false;
}

void VCMReceiver::CopyJitterBufferStateFromReceiver(const VCMReceiver& receiver) {
  jitter_buffer_.CopyFrom(receiver.jitter_buffer_);
}

VCMReceiverState VCMReceiver::State() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return state_;
}

void VCMReceiver::UpdateState(VCMReceiverState new_state) {
  CriticalSectionScoped cs(crit_sect_.get());
  state_ = new_state;
}

// Without NACK the state stays as it is. A complete key frame always leads to kPassive, as does a
// complete frame with nothing missing before it while in kWaitForPrimaryDecode. A gap or an
// incomplete frame leads to kReceiving; otherwise an intact delta frame changes nothing.
void VCMReceiver::UpdateState(const VCMEncodedFrame& frame) {
  if (jitter_buffer_.nack_mode() == kNoNack) return;
  if (frame.Complete() && frame.FrameType() == kKeyFrame) {
    UpdateState(kPassive);
    return;
  }
  if (State() == kWaitForPrimaryDecode && frame.Complete() && !frame.MissingFrame()) {
    UpdateState(kPassive);
  }
  if (frame.MissingFrame() || !frame.Complete()) UpdateState(kReceiving);
}

void VCMReceiver::SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) {
  jitter_buffer_.SetDecodeErrorMode(decode_error_mode);
}

VCMDecodeErrorMode VCMReceiver::DecodeErrorMode() const {
  return jitter_buffer_.decode_error_mode();
}

// Accepts 0 to 10000 ms and returns -1 outside that, changing nothing. The bound used by
// TimingError grows by the same amount, so a minimum delay of 500 gives 10500; otherwise the
// requested delay itself would eat into the tolerance and cause flushes.
int VCMReceiver::SetMinReceiverDelay(int desired_delay_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (desired_delay_ms < 0 || desired_delay_ms > kMaxVideoDelayMs) return -1;
  max_video_delay_ms_ = desired_delay_ms + kMaxVideoDelayMs;
  timing_->set_min_playout_delay(desired_delay_ms);
  return 0;
}

// Time between the render times of the buffer's first and last timestamps. Both are computed
// against one now_ms, so the clock's progress does not leak into the difference. Equal timestamps,
// as with nothing buffered, give 0.
int VCMReceiver::RenderBufferSizeMs() {
  uint32_t timestamp_start = 0;
  uint32_t timestamp_end = 0;
  jitter_buffer_.RenderBufferSize(&timestamp_start, &timestamp_end);
  if (timestamp_start == timestamp_end) return 0;
  timing_->SetJitterDelay(jitter_buffer_.EstimatedJitterMs());
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const int64_t render_start = timing_->RenderTimeMs(timestamp_start, now_ms);
  const int64_t render_end = timing_->RenderTimeMs(timestamp_end, now_ms);
  return static_cast<int>(render_end - render_start);
}

}  // namespace TavixRTC
