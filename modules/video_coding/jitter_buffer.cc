/*
 * Collects incoming packets into frames and hands those frames to a decoder in timestamp order.
 * InsertPacket finds or takes a VCMFrameBuffer for the packet, and the result of the insertion
 * decides whether that frame waits in incomplete_frames_ or moves to decodable_frames_. A reader
 * asks for the next timestamp, takes the frame with ExtractAndSetDecode and gives it back with
 * ReleaseFrame. frame_buffers_ owns the buffers, while the two frame lists and free_frames_ hold
 * plain pointers into it. last_decoded_state_ ties the steps together: it decides which packets
 * are old, which frames are continuous and which missing sequence numbers still matter. Methods
 * such as InsertPacket take crit_sect_ themselves, while helpers such as GetFrame and
 * UpdateNackList rely on the caller holding it.
 */
#include "modules/video_coding/jitter_buffer.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
bool HasNonEmptyState(const std::pair<const uint32_t, VCMFrameBuffer*>& frame) {
  return frame.second->GetState() != kStateEmpty;
}
}  // namespace

// --- FrameList ---

void FrameList::InsertFrame(VCMFrameBuffer* frame) { insert(std::make_pair(frame->TimeStamp(), frame)); }

VCMFrameBuffer* FrameList::FindFrame(uint32_t timestamp) const {
  const_iterator it = find(timestamp);
  return it == end() ? nullptr : it->second;
}

// Unlinks the frame without resetting it, so its packets stay usable. The frame is then in no
// list, and the caller has to insert it elsewhere, hand it out or push it to the free list, or the
// pool loses it.
VCMFrameBuffer* FrameList::PopFrame(uint32_t timestamp) {
  iterator it = find(timestamp);
  if (it == end()) return nullptr;
  VCMFrameBuffer* frame = it->second;
  erase(it);
  return frame;
}

// Needs a non-empty list, as does Back: begin() of an empty list has no entry to read. Callers
// check empty() first.
VCMFrameBuffer* FrameList::Front() const { return begin()->second; }

VCMFrameBuffer* FrameList::Back() const { return rbegin()->second; }

// Frees frames from the oldest on and stops in front of the next key frame. The first frame goes
// even if it is a key frame, because the type is tested only after an erase. With key, delta, key,
// delta it drops two and leaves the iterator on the second key frame; with key, delta it drops
// both and returns end(). That forced first drop is what lets callers loop on this and still make
// progress.
int FrameList::RecycleFramesUntilKeyFrame(iterator* key_frame_it,
                                          UnorderedFrameList* free_frames) {
  int drop_count = 0;
  iterator it = begin();
  while (!empty()) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "Recycling: type=%s, low seqnum=%u",
               it->second->FrameType() == kVideoFrameKey ? "key" : "delta",
               static_cast<unsigned>(it->second->GetLowSeqNum()));
    it->second->Reset();
    free_frames->push_back(it->second);
    // The iterator steps on before the erase takes effect, since erasing invalidates the iterator
    // to the removed entry but leaves the others valid.
    erase(it++);
    ++drop_count;
    if (it != end() && it->second->FrameType() == kVideoFrameKey) {
      *key_frame_it = it;
      return drop_count;
    }
  }
  *key_frame_it = end();
  return drop_count;
}

// Works from the oldest frame and stops at the first one to be kept, so a removable frame behind a
// kept one stays until a later call. The returned count feeds the drop counter.
int FrameList::CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state,
                                       UnorderedFrameList* free_frames) {
  int drop_count = 0;
  while (!empty()) {
    VCMFrameBuffer* oldest_frame = Front();
    bool remove_frame;
    // An empty frame with others behind it is offered to UpdateEmptyFrame, which may let the
    // decoding state step over it. A lone empty frame is removed only once it is old, as its
    // remaining packets may still arrive.
    if (oldest_frame->GetState() == kStateEmpty && size() > 1) {
      remove_frame = decoding_state->UpdateEmptyFrame(oldest_frame);
    } else {
      remove_frame = decoding_state->IsOldFrame(oldest_frame);
    }
    if (!remove_frame) break;
    // The frame enters the free list with its old content. GetFrame resets a buffer when it takes
    // one out for a new packet.
    free_frames->push_back(oldest_frame);
    ++drop_count;
    erase(begin());
  }
  return drop_count;
}

void FrameList::Reset(UnorderedFrameList* free_frames) {
  while (!empty()) {
    begin()->second->Reset();
    free_frames->push_back(begin()->second);
    erase(begin());
  }
}

// --- VCMJitterBuffer ---

VCMJitterBuffer::VCMJitterBuffer(Clock* clock, EventFactory* event_factory, int vcm_id,
                                 int receiver_id, bool master)
    : vcm_id_(vcm_id),
      receiver_id_(receiver_id),
      clock_(clock),
      running_(false),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      master_(master),
      frame_event_(event_factory->CreateEvent()),
      packet_event_(event_factory->CreateEvent()),
      max_number_of_frames_(kStartNumberOfFrames),
      first_packet_since_reset_(true),
      incoming_frame_rate_(0),
      incoming_frame_count_(0),
      time_last_incoming_frame_count_(0),
      incoming_bit_count_(0),
      incoming_bit_rate_(0),
      drop_count_(0),
      num_consecutive_old_packets_(0),
      num_discarded_packets_(0),
      jitter_estimate_(vcm_id, receiver_id),
      inter_frame_delay_(clock_->TimeInMilliseconds()),
      rtt_ms_(200),
      nack_mode_(kNoNack),
      low_rtt_nack_threshold_ms_(-1),
      high_rtt_nack_threshold_ms_(-1),
      latest_received_sequence_number_(0),
      max_nack_list_size_(0),
      max_packet_age_to_nack_(0),
      max_incomplete_time_ms_(0),
      decode_error_mode_(kNoErrors),
      average_packets_per_frame_(0.0f),
      frame_counter_(0) {
  memset(receive_statistics_, 0, sizeof(receive_statistics_));
  // frame_buffers_ keeps ownership for the life of the pool; free_frames_ and the frame lists only
  // pass the raw pointers around.
  for (int i = 0; i < kStartNumberOfFrames; ++i) {
    frame_buffers_.emplace_back(new VCMFrameBuffer());
    free_frames_.push_back(frame_buffers_.back().get());
  }
}

VCMJitterBuffer::~VCMJitterBuffer() { Stop(); }

// Makes this buffer a deep copy: settings and statistics are assigned, while listed frames are
// cloned into new buffers so that the two pools share nothing. The self-check matters because the
// steps below empty this object's own lists and pool before reading from the source.
void VCMJitterBuffer::CopyFrom(const VCMJitterBuffer& rhs) {
  if (this == &rhs) return;
  // Both locks in address order, so that two buffers copied into each other
  // from two threads cannot hold one each.
  CriticalSectionWrapper* first = crit_sect_.get();
  CriticalSectionWrapper* second = rhs.crit_sect_.get();
  if (second < first) std::swap(first, second);
  CriticalSectionScoped lock_first(first);
  CriticalSectionScoped lock_second(second);
  vcm_id_ = rhs.vcm_id_;
  receiver_id_ = rhs.receiver_id_;
  running_ = rhs.running_;
  master_ = !rhs.master_;
  max_number_of_frames_ = rhs.max_number_of_frames_;
  incoming_frame_rate_ = rhs.incoming_frame_rate_;
  incoming_frame_count_ = rhs.incoming_frame_count_;
  time_last_incoming_frame_count_ = rhs.time_last_incoming_frame_count_;
  incoming_bit_count_ = rhs.incoming_bit_count_;
  incoming_bit_rate_ = rhs.incoming_bit_rate_;
  drop_count_ = rhs.drop_count_;
  num_consecutive_old_packets_ = rhs.num_consecutive_old_packets_;
  num_discarded_packets_ = rhs.num_discarded_packets_;
  jitter_estimate_ = rhs.jitter_estimate_;
  inter_frame_delay_ = rhs.inter_frame_delay_;
  waiting_for_completion_ = rhs.waiting_for_completion_;
  rtt_ms_ = rhs.rtt_ms_;
  first_packet_since_reset_ = rhs.first_packet_since_reset_;
  start_recycle_requested_ = rhs.start_recycle_requested_;
  last_decoded_state_ = rhs.last_decoded_state_;
  decode_error_mode_ = rhs.decode_error_mode_;
  nack_mode_ = rhs.nack_mode_;
  low_rtt_nack_threshold_ms_ = rhs.low_rtt_nack_threshold_ms_;
  high_rtt_nack_threshold_ms_ = rhs.high_rtt_nack_threshold_ms_;
  missing_sequence_numbers_ = rhs.missing_sequence_numbers_;
  requested_sequence_numbers_ = rhs.requested_sequence_numbers_;
  latest_received_sequence_number_ = rhs.latest_received_sequence_number_;
  max_nack_list_size_ = rhs.max_nack_list_size_;
  max_packet_age_to_nack_ = rhs.max_packet_age_to_nack_;
  max_incomplete_time_ms_ = rhs.max_incomplete_time_ms_;
  average_packets_per_frame_ = rhs.average_packets_per_frame_;
  frame_counter_ = rhs.frame_counter_;
  memcpy(receive_statistics_, rhs.receive_statistics_, sizeof(receive_statistics_));
  // Fresh frames: the copies of the other's listed frames, then free ones up
  // to the other's pool size.
  decodable_frames_.clear();
  incomplete_frames_.clear();
  free_frames_.clear();
  std::vector<std::unique_ptr<VCMFrameBuffer>> old_buffers;
  // The previous buffers live on in the local vector and are destroyed on return. The lists were
  // cleared first because they point into them, and a frame extracted earlier from this buffer
  // must not be used after the copy.
  old_buffers.swap(frame_buffers_);
  int index = 0;
  CopyFrames(&decodable_frames_, rhs.decodable_frames_, &index);
  CopyFrames(&incomplete_frames_, rhs.incomplete_frames_, &index);
  // Only the number of free frames is reproduced, as their content has no meaning. Frames the
  // source has handed out for decoding are in none of its lists, so they are not copied and the
  // new pool can be smaller than the source's.
  for (size_t i = 0; i < rhs.free_frames_.size(); ++i) {
    frame_buffers_.emplace_back(new VCMFrameBuffer());
    free_frames_.push_back(frame_buffers_.back().get());
  }
  max_number_of_frames_ = std::max<int>(max_number_of_frames_, frame_buffers_.size());
}

// Appends clones to frame_buffers_ and links them under the same timestamps. The caller holds both
// locks, since it reads the other buffer's list and changes this one's pool.
void VCMJitterBuffer::CopyFrames(FrameList* to_list, const FrameList& from_list, int* index) {
  for (const auto& entry : from_list) {
    frame_buffers_.emplace_back(new VCMFrameBuffer(*entry.second));
    to_list->insert(std::make_pair(entry.first, frame_buffers_.back().get()));
    ++*index;
  }
}

// Begins a new run with cleared rates, statistics and decoding state. The frame lists and the NACK
// lists are left as they are; it is Stop that returns the frames to the pool.
void VCMJitterBuffer::Start() {
  CriticalSectionScoped cs(crit_sect_.get());
  running_ = true;
  incoming_frame_count_ = 0;
  incoming_frame_rate_ = 0;
  incoming_bit_count_ = 0;
  incoming_bit_rate_ = 0;
  time_last_incoming_frame_count_ = clock_->TimeInMilliseconds();
  memset(receive_statistics_, 0, sizeof(receive_statistics_));
  num_consecutive_old_packets_ = 0;
  num_discarded_packets_ = 0;
  frame_event_->Reset();
  packet_event_->Reset();
  waiting_for_completion_ = VCMJitterSample();
  first_packet_since_reset_ = true;
  start_recycle_requested_ = false;
  // The same 200 is what SetNackMode looks for when it replaces the starting round-trip time with
  // 0.
  rtt_ms_ = 200;
  last_decoded_state_.Reset();
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB(0x%lx): Jitter buffer: start",
             reinterpret_cast<unsigned long>(this));
}

// Takes back the whole pool, including frames still out for decoding, unlike Flush, which recovers
// listed frames only. The three lists are cleared before the loop because it pushes each buffer of
// the pool once; an entry left behind would put a buffer in the free list twice.
void VCMJitterBuffer::Stop() {
  CriticalSectionScoped cs(crit_sect_.get());
  running_ = false;
  last_decoded_state_.Reset();
  decodable_frames_.clear();
  incomplete_frames_.clear();
  free_frames_.clear();
  for (auto& frame : frame_buffers_) {
    frame->Reset();
    free_frames_.push_back(frame.get());
  }
  // Wakes a thread waiting in NextCompleteTimestamp. It then sees running_ as false and returns
  // without a frame instead of sleeping out its time.
  frame_event_->Set();
  packet_event_->Set();
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB(0x%lx): Jitter buffer: stop",
             reinterpret_cast<unsigned long>(this));
}

bool VCMJitterBuffer::Running() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return running_;
}

// Empties the buffer while it keeps running. A frame handed out by ExtractAndSetDecode stays with
// its holder until ReleaseFrame. GetFrame calls this while InsertPacket already holds the lock, so
// crit_sect_ has to be re-entrant.
void VCMJitterBuffer::Flush() {
  CriticalSectionScoped cs(crit_sect_.get());
  decodable_frames_.Reset(&free_frames_);
  incomplete_frames_.Reset(&free_frames_);
  last_decoded_state_.Reset();
  frame_event_->Reset();
  packet_event_->Reset();
  num_consecutive_old_packets_ = 0;
  jitter_estimate_.Reset();
  inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
  waiting_for_completion_ = VCMJitterSample();
  first_packet_since_reset_ = true;
  start_recycle_requested_ = false;
  ClearNackList();
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB(0x%lx): Jitter buffer: flush",
             reinterpret_cast<unsigned long>(this));
}

void VCMJitterBuffer::FrameStatistics(uint32_t* received_delta_frames,
                                      uint32_t* received_key_frames) const {
  CriticalSectionScoped cs(crit_sect_.get());
  *received_delta_frames = receive_statistics_[1] + receive_statistics_[3];
  *received_key_frames = receive_statistics_[0] + receive_statistics_[2];
}

int VCMJitterBuffer::num_discarded_packets() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return num_discarded_packets_;
}

// Measures over windows of at least a second once both rates are known; calls within that second
// return the stored values. The reported frame rate averages the previous and the new measurement,
// while the new one alone is stored. With 20 stored and 30 frames in 1000 ms, the new rate is 30,
// the caller gets 25 and 30 is kept.
void VCMJitterBuffer::IncomingRateStatistics(unsigned int* framerate, unsigned int* bitrate) {
  CriticalSectionScoped cs(crit_sect_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t diff = now - time_last_incoming_frame_count_;
  if (diff < 1000 && incoming_frame_rate_ > 0 && incoming_bit_rate_ > 0) {
    *framerate = incoming_frame_rate_;
    *bitrate = incoming_bit_rate_;
  } else if (incoming_frame_count_ != 0) {
    // Avoids a division by zero when frames are counted within the same millisecond the window
    // began.
    if (diff < 1) diff = 1;
    float rate = 0.5f + (incoming_frame_count_ * 1000.0f) / diff;
    // Frames did arrive, so the rate is not allowed to truncate to 0: one frame in 10 seconds
    // gives 0.5 + 0.1 = 0.6, reported as at least 1 before averaging.
    if (rate < 1.0f) rate = 1.0f;
    *framerate = (incoming_frame_rate_ + static_cast<unsigned int>(rate)) / 2;
    incoming_frame_rate_ = static_cast<unsigned int>(rate);
    if (incoming_bit_count_ == 0) {
      *bitrate = 0;
    } else {
      // In 64 bits: 100 times the bits of a second at a few Mbit/s passes 2^32.
      *bitrate = static_cast<unsigned int>(10 * ((100 * incoming_bit_count_) / diff));
    }
    incoming_bit_rate_ = *bitrate;
    incoming_frame_count_ = 0;
    incoming_bit_count_ = 0;
    time_last_incoming_frame_count_ = now;
  } else {
    // Nothing was counted, so the window restarts here; otherwise the idle time would dilute the
    // next measurement.
    time_last_incoming_frame_count_ = now;
    *framerate = 0;
    *bitrate = 0;
    incoming_frame_rate_ = 0;
    incoming_bit_rate_ = 0;
  }
}

// True when the oldest decodable frame is complete, or when nothing is decodable and at most one
// frame is still being filled. Two or more incomplete frames with none decodable, or a decodable
// front frame with packets missing, give false.
bool VCMJitterBuffer::CompleteSequenceWithNextFrame() {
  CriticalSectionScoped cs(crit_sect_.get());
  CleanUpOldOrEmptyFrames();
  if (!decodable_frames_.empty()) {
    if (decodable_frames_.Front()->GetState() == kStateComplete) return true;
  } else if (incomplete_frames_.size() <= 1) {
    return true;
  }
  return false;
}

// Waits up to max_wait_time_ms for a complete frame at the front of the decodable list and reports
// its timestamp without removing it. The lock is released only around the wait, so that
// InsertPacket can get in, and everything read before the wait has to be checked again after it.
bool VCMJitterBuffer::NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp) {
  crit_sect_->Enter();
  if (!running_) {
    crit_sect_->Leave();
    return false;
  }
  CleanUpOldOrEmptyFrames();
  if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
    const int64_t end_wait_time_ms = clock_->TimeInMilliseconds() + max_wait_time_ms;
    int64_t wait_time_ms = max_wait_time_ms;
    while (wait_time_ms > 0) {
      crit_sect_->Leave();
      const EventTypeWrapper ret =
          frame_event_->Wait(static_cast<unsigned long>(wait_time_ms));
      crit_sect_->Enter();
      // A timeout leaves the loop but not the method: the check below still looks at the lists
      // once more, so a frame that arrived at the last moment is found.
      if (ret != kEventSignaled) break;
      if (!running_) {
        crit_sect_->Leave();
        return false;
      }
      CleanUpOldOrEmptyFrames();
      if (!decodable_frames_.empty() &&
          decodable_frames_.Front()->GetState() == kStateComplete) {
        break;
      }
      // A signal does not have to bring a usable frame, so the remaining time is counted from the
      // fixed end. With 100 ms allowed and a fruitless signal after 30 ms, the next wait is 70 ms.
      wait_time_ms = end_wait_time_ms - clock_->TimeInMilliseconds();
    }
  } else {
    // The frame is already here, so the signal that announced it is used up; left set, it would
    // wake a later wait for nothing.
    frame_event_->Reset();
  }
  if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
    crit_sect_->Leave();
    return false;
  }
  *timestamp = decodable_frames_.Front()->TimeStamp();
  crit_sect_->Leave();
  return true;
}

// Offers the oldest decodable frame even if packets are missing from it, so it has nothing to give
// when the error mode allows no errors.
bool VCMJitterBuffer::NextMaybeIncompleteTimestamp(uint32_t* timestamp) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!running_) return false;
  if (decode_error_mode_ == kNoErrors) return false;
  CleanUpOldOrEmptyFrames();
  if (decodable_frames_.empty()) return false;
  VCMFrameBuffer* oldest_frame = decodable_frames_.Front();
  // The only frame in the buffer may still be receiving packets. It is offered once another frame
  // exists or it becomes complete.
  if (decodable_frames_.size() == 1 && incomplete_frames_.empty() &&
      oldest_frame->GetState() != kStateComplete) {
    return false;
  }
  *timestamp = oldest_frame->TimeStamp();
  return true;
}

// Removes the frame from its list and makes it the last decoded one. Frames on the decodable list
// are passed on as continuous; one taken from the incomplete list is tested against the decoding
// state. The caller holds the result until it calls ReleaseFrame, and an unknown timestamp gives
// null.
VCMEncodedFrame* VCMJitterBuffer::ExtractAndSetDecode(uint32_t timestamp) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!running_) return nullptr;
  VCMFrameBuffer* frame = decodable_frames_.PopFrame(timestamp);
  bool continuous = true;
  if (frame == nullptr) {
    frame = incomplete_frames_.PopFrame(timestamp);
    if (frame == nullptr) return nullptr;
    continuous = last_decoded_state_.ContinuousFrame(frame);
  }
  // A frame with retransmitted packets arrived late because of the resend, not because of network
  // jitter, so its delay is kept out of the estimate and only the fact that it was NACKed is
  // recorded.
  if (frame->GetNackCount() > 0) {
    jitter_estimate_.FrameNacked();
  } else if (frame->Length() > 0) {
    if (waiting_for_completion_.latest_packet_time >= 0)
      UpdateJitterEstimate(waiting_for_completion_, true);
    if (frame->GetState() == kStateComplete) {
      UpdateJitterEstimate(*frame, false);
    } else {
      // An incomplete frame is not measured yet. Its size and arrival time are parked here, and
      // InsertPacket or the next extraction turns them into a sample marked as incomplete.
      waiting_for_completion_.frame_size = frame->Length();
      waiting_for_completion_.latest_packet_time = frame->LatestPacketTimeMs();
      waiting_for_completion_.timestamp = frame->TimeStamp();
    }
  }
  frame->PrepareForDecode(continuous);
  // The state has to be set before the next line reads its sequence number: once this frame goes
  // to the decoder, missing packets up to its end are no longer worth asking for.
  last_decoded_state_.SetState(frame);
  DropPacketsFromNackList(last_decoded_state_.sequence_num());
  // A partial frame would pull the average below the real packet count.
  if (frame->IsSessionComplete()) UpdateAveragePacketsPerFrame(frame->NumPackets());
  return frame;
}

// Call it once for each extracted frame. There is no check for duplicates, and a buffer listed
// twice as free would later serve two timestamps at once.
void VCMJitterBuffer::ReleaseFrame(VCMEncodedFrame* frame) {
  if (frame == nullptr) return;
  CriticalSectionScoped cs(crit_sect_.get());
  VCMFrameBuffer* frame_buffer = static_cast<VCMFrameBuffer*>(frame);
  free_frames_.push_back(frame_buffer);
}

int64_t VCMJitterBuffer::LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const {
  CriticalSectionScoped cs(crit_sect_.get());
  const VCMFrameBuffer* frame_buffer = static_cast<const VCMFrameBuffer*>(frame);
  *retransmitted = frame_buffer->GetNackCount() > 0;
  return frame_buffer->LatestPacketTimeMs();
}

// Finds the frame that collects this packet's timestamp, or takes a reset one from the pool that
// is not yet in a list. For an old packet *frame stays untouched, so the caller must start it at
// null. A full pool is relieved by recycling; if that turns up no key frame, the result is
// kFlushIndicator together with a usable frame.
VCMFrameBufferEnum VCMJitterBuffer::GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame) {
  if (last_decoded_state_.IsOldPacket(&packet)) {
    // Empty packets do not count as discarded, nor do they bring the flush closer.
    if (packet.sizeBytes > 0) {
      ++num_discarded_packets_;
      ++num_consecutive_old_packets_;
    }
    last_decoded_state_.UpdateOldPacket(&packet);
    DropPacketsFromNackList(last_decoded_state_.sequence_num());
    // A long unbroken run of old packets suggests that the stream has jumped back, in which case
    // the decoding state would refuse everything that follows. Flushing makes the buffer accept
    // the new position. One packet that is not old restarts the count.
    if (num_consecutive_old_packets_ > kMaxConsecutiveOldPackets) {
      Flush();
      return kFlushIndicator;
    }
    return kOldPacket;
  }
  num_consecutive_old_packets_ = 0;
  *frame = incomplete_frames_.FindFrame(packet.timestamp);
  if (*frame) return kNoError;
  *frame = decodable_frames_.FindFrame(packet.timestamp);
  if (*frame) return kNoError;

  *frame = GetEmptyFrame();
  VCMFrameBufferEnum ret = kNoError;
  if (*frame == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
               "Unable to get empty frame; Recycling.");
    const bool found_key_frame = RecycleFramesUntilKeyFrame();
    *frame = GetEmptyFrame();
    if (*frame == nullptr) return kGeneralError;
    if (!found_key_frame) ret = kFlushIndicator;
  }
  (*frame)->Reset();
  return ret;
}

VCMFrameBufferEnum VCMJitterBuffer::InsertPacket(const VCMPacket& packet, bool* retransmitted) {
  CriticalSectionScoped cs(crit_sect_.get());
  VCMFrameBuffer* frame = nullptr;
  const VCMFrameBufferEnum error = GetFrame(packet, &frame);
  // An error with a frame means that recycling found no key frame but did free a buffer. The
  // packet is still stored, and the flush indicator is reported at the end.
  if (error != kNoError && frame == nullptr) return error;

  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (first_packet_since_reset_) inter_frame_delay_.Reset(now_ms);

  if (packet.frameType != kEmptyFrame) {
    // Adds to the parked sample if this packet belongs to its frame. Otherwise a sample that has
    // waited longer than kWaitingSampleMaxAgeMs goes to the estimator as it is and is cleared.
    if (waiting_for_completion_.timestamp == packet.timestamp) {
      waiting_for_completion_.frame_size += packet.sizeBytes;
      waiting_for_completion_.latest_packet_time = now_ms;
    } else if (waiting_for_completion_.latest_packet_time >= 0 &&
               waiting_for_completion_.latest_packet_time + kWaitingSampleMaxAgeMs < now_ms) {
      UpdateJitterEstimate(waiting_for_completion_, true);
      waiting_for_completion_ = VCMJitterSample();
    }
  }

  // Both values must be read before the insertion changes them. previous_state limits the list
  // move and the counting to the moment a frame first becomes decodable or complete; is_new tells
  // that the frame is in no list yet.
  const VCMFrameBufferStateEnum previous_state = frame->GetState();
  const bool is_new = frame->GetHighSeqNum() == -1;
  const FrameData frame_data = {static_cast<int>(rtt_ms_), average_packets_per_frame_};
  VCMFrameBufferEnum buffer_return =
      frame->InsertPacket(packet, now_ms, decode_error_mode_, frame_data);

  if (buffer_return > 0) {
    // Only accepted packets count towards the bit rate; the shift turns bytes into bits, so 1200
    // bytes add 9600.
    incoming_bit_count_ += static_cast<uint64_t>(packet.sizeBytes) << 3;
    if (first_packet_since_reset_) {
      latest_received_sequence_number_ = packet.seqNum;
      first_packet_since_reset_ = false;
    } else {
      // Has to come before UpdateNackList, which erases this sequence number from the lists that
      // the test looks it up in.
      if (IsPacketRetransmitted(packet)) frame->IncrementNackCount();
      if (!UpdateNackList(packet.seqNum)) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
                   "Requesting key frame due to flushed NACK list.");
        buffer_return = kFlushIndicator;
      }
      latest_received_sequence_number_ =
          LatestSequenceNumber(latest_received_sequence_number_, packet.seqNum);
    }
  }

  const bool update_decodable_list =
      previous_state != kStateDecodable && previous_state != kStateComplete;
  // Evaluated after the NACK handling, because recycling there can reset the decoding state that
  // continuity is judged against.
  bool continuous = IsContinuous(*frame);
  switch (buffer_return) {
    case kGeneralError:
    case kTimeStampError:
    case kSizeError:
      frame->Reset();
      // A frame taken for this packet is in no list: it goes back to the pool
      // instead of being lost to it.
      if (is_new) free_frames_.push_back(frame);
      return buffer_return;
    case kCompleteSession:
      if (update_decodable_list) {
        if (master_) {
          Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                     "JB(0x%lx) FB(0x%lx): Complete frame added to jitterbuffer, size:%d type %d",
                     reinterpret_cast<unsigned long>(this), reinterpret_cast<unsigned long>(frame),
                     static_cast<int>(frame->Length()), static_cast<int>(frame->FrameType()));
        }
        CountFrame(*frame);
        frame->SetCountedFrame(true);
        // A complete frame that is not continuous cannot be decoded next, so the thread waiting
        // for one is left asleep.
        if (continuous) frame_event_->Set();
      }
      [[fallthrough]];
    case kDecodableSession:
      *retransmitted = frame->GetNackCount() > 0;
      packet_event_->Set();
      if (update_decodable_list) {
        // A VP8 frame that is not continuous is held back in the incomplete list, even if
        // complete, until FindAndInsertContinuousFrames links it up. Frames with other payload
        // types go straight to the decodable list.
        if (continuous || frame->PayloadType() != kVp8PayloadTypeForContinuity) {
          if (!is_new) incomplete_frames_.PopFrame(packet.timestamp);
          decodable_frames_.InsertFrame(frame);
          FindAndInsertContinuousFrames(*frame);
        } else if (is_new) {
          incomplete_frames_.InsertFrame(frame);
        }
      }
      break;
    case kIncomplete:
      // A frame holding only empty packets has nothing to decode. If the decoding state can step
      // over it, the buffer goes back to the pool at once.
      if (frame->GetState() == kStateEmpty && last_decoded_state_.UpdateEmptyFrame(frame)) {
        if (!is_new) incomplete_frames_.PopFrame(packet.timestamp);
        free_frames_.push_back(frame);
        return kNoError;
      }
      if (is_new) incomplete_frames_.InsertFrame(frame);
      packet_event_->Set();
      break;
    case kFlushIndicator:
      // The NACK list was flushed by recycling; a frame taken for this packet
      // is in no list and goes back to the pool.
      if (is_new) {
        frame->Reset();
        free_frames_.push_back(frame);
      }
      return kFlushIndicator;
    default:
      // A frame taken for a refused packet (duplicate, out of bounds) is in
      // no list either.
      if (is_new && frame->GetHighSeqNum() == -1) {
        frame->Reset();
        free_frames_.push_back(frame);
      }
      break;
  }
  // Recycling for a free frame found no key frame: the decoder needs one.
  if (error == kFlushIndicator && buffer_return >= 0) return kFlushIndicator;
  return buffer_return;
}

bool VCMJitterBuffer::IsContinuousInState(const VCMFrameBuffer& frame,
                                          const VCMDecodingState& decoding_state) const {
  return (frame.GetState() == kStateDecodable || frame.GetState() == kStateComplete) &&
         decoding_state.ContinuousFrame(&frame);
}

// True if the frame can be decoded after the last decoded frame, or after the decodable frames
// that stand before it. The walk plays those frames through a copy of the state, so the real one
// does not move. It ends at the first newer timestamp, as later entries cannot precede this frame.
bool VCMJitterBuffer::IsContinuous(const VCMFrameBuffer& frame) const {
  if (decode_error_mode_ == kWithErrors) return true;
  if (IsContinuousInState(frame, last_decoded_state_)) return true;
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(last_decoded_state_);
  for (const auto& entry : decodable_frames_) {
    VCMFrameBuffer* decodable_frame = entry.second;
    if (IsNewerTimestamp(decodable_frame->TimeStamp(), frame.TimeStamp())) break;
    decoding_state.SetState(decodable_frame);
    if (IsContinuousInState(frame, decoding_state)) return true;
  }
  return false;
}

// Called when new_frame becomes decodable, which may have closed the gap in front of waiting
// frames. Starting as if new_frame had been decoded, it moves each frame that follows on, and each
// moved frame becomes the base for the next test.
void VCMJitterBuffer::FindAndInsertContinuousFrames(const VCMFrameBuffer& new_frame) {
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(last_decoded_state_);
  decoding_state.SetState(&new_frame);
  for (FrameList::iterator it = incomplete_frames_.begin(); it != incomplete_frames_.end();) {
    VCMFrameBuffer* frame = it->second;
    if (IsNewerTimestamp(new_frame.TimeStamp(), frame->TimeStamp())) {
      ++it;
      continue;
    }
    if (IsContinuousInState(*frame, decoding_state)) {
      decodable_frames_.InsertFrame(frame);
      incomplete_frames_.erase(it++);
      decoding_state.SetState(frame);
    } else if (frame->TemporalId() <= 0) {
      break;
    } else {
      ++it;
    }
  }
}

uint32_t VCMJitterBuffer::EstimatedJitterMs() {
  CriticalSectionScoped cs(crit_sect_.get());
  double rtt_mult = 1.0;
  // From the low threshold on, the round-trip time is taken out of the estimate. With a threshold
  // of 20, a round trip of 50 ms gives a multiplier of 0 and one of 10 ms keeps it at 1. A
  // negative threshold turns the rule off.
  if (low_rtt_nack_threshold_ms_ >= 0 &&
      static_cast<int>(rtt_ms_) >= low_rtt_nack_threshold_ms_) {
    rtt_mult = 0.0;
  }
  return jitter_estimate_.GetJitterEstimate(rtt_mult);
}

void VCMJitterBuffer::UpdateRtt(uint32_t rtt_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  rtt_ms_ = rtt_ms;
  jitter_estimate_.UpdateRtt(rtt_ms);
}

void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int low_rtt_nack_threshold_ms,
                                  int high_rtt_nack_threshold_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  nack_mode_ = mode;
  if (mode == kNoNack) ClearNackList();
  low_rtt_nack_threshold_ms_ = low_rtt_nack_threshold_ms;
  high_rtt_nack_threshold_ms_ = high_rtt_nack_threshold_ms;
  // The starting value of 200 is not a measurement. Left in place, it would make
  // WaitForRetransmissions refuse any high threshold up to 200 before UpdateRtt has reported a
  // real value.
  if (rtt_ms_ == 200 && high_rtt_nack_threshold_ms_ != -1) rtt_ms_ = 0;
  if (!WaitForRetransmissions()) jitter_estimate_.ResetNackCount();
}

// Zero switches rules off: no gaps are tracked with a list size of 0, and the incomplete-duration
// rule is skipped with a time of 0. Both are 0 until this is called.
void VCMJitterBuffer::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                      int max_incomplete_time_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  max_nack_list_size_ = max_nack_list_size;
  max_packet_age_to_nack_ = max_packet_age_to_nack;
  max_incomplete_time_ms_ = max_incomplete_time_ms;
}

VCMNackMode VCMJitterBuffer::nack_mode() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return nack_mode_;
}

// Length, in timestamp units, of the stretch that cannot be decoded yet: from the newest decodable
// frame, or the oldest incomplete one if there is none, to the newest incomplete frame. From 9000
// to 99000 it is 90000. The unsigned subtraction stays right when timestamps wrap, and a decodable
// frame newer than the incomplete ones gives a negative result, which stays below the limit.
int VCMJitterBuffer::NonContinuousOrIncompleteDuration() {
  if (incomplete_frames_.empty()) return 0;
  uint32_t start_timestamp = incomplete_frames_.Front()->TimeStamp();
  if (!decodable_frames_.empty()) start_timestamp = decodable_frames_.Back()->TimeStamp();
  return static_cast<int>(incomplete_frames_.Back()->TimeStamp() - start_timestamp);
}

// Without its first packet, at least one packet of the frame precedes the lowest one held, so 100
// becomes 99. The cast wraps 0 to 65535.
uint16_t VCMJitterBuffer::EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const {
  if (frame.HaveFirstPacket()) return static_cast<uint16_t>(frame.GetLowSeqNum());
  return static_cast<uint16_t>(frame.GetLowSeqNum() - 1);
}

// Fills nack_list with the sequence numbers to ask for again. It returns false without a list when
// NACK is off or when only a new key frame can help, in which case request_key_frame is set. It
// can also recycle frames and reset the decoding state, so it is more than a query.
bool VCMJitterBuffer::GetNackList(std::vector<uint16_t>* nack_list, bool* request_key_frame) {
  CriticalSectionScoped cs(crit_sect_.get());
  *request_key_frame = false;
  nack_list->clear();
  if (nack_mode_ == kNoNack) return false;
  // Nothing has been decoded yet, so the stream can only start at a key frame, and delta frames in
  // front of one are useless.
  if (last_decoded_state_.in_initial_state()) {
    VCMFrameBuffer* next_frame = NextFrame();
    const bool first_frame_is_key = next_frame != nullptr &&
                                    next_frame->FrameType() == kVideoFrameKey &&
                                    next_frame->HaveFirstPacket();
    // A frame without its first packet does not know its type yet: on a
    // jittery path the key frame's first packet is often overtaken by the
    // next ones, and recycling it then left the stream dark until the next
    // key frame. It waits; a first packet that never comes is caught by the
    // incomplete-duration rule below.
    const bool type_known = next_frame == nullptr || next_frame->HaveFirstPacket();
    if (!first_frame_is_key && type_known) {
      const bool have_non_empty_frame =
          std::find_if(decodable_frames_.begin(), decodable_frames_.end(), HasNonEmptyState) !=
              decodable_frames_.end() ||
          std::find_if(incomplete_frames_.begin(), incomplete_frames_.end(), HasNonEmptyState) !=
              incomplete_frames_.end();
      if (have_non_empty_frame) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
                   "First frame is not key; Recycling.");
        if (!RecycleFramesUntilKeyFrame()) {
          *request_key_frame = true;
          return false;
        }
      }
    }
  }
  if (last_decoded_state_.in_initial_state() && max_nack_list_size_ > 0) {
    // Packets are missing only behind the first one received, so a first
    // frame whose own first packet was lost (often the key frame the stream
    // starts with) was never asked for and stayed undecodable until the next
    // key frame. The packet before its lowest one belongs to it: ask for that,
    // and again for the one before once it comes, until its start is here.
    const VCMFrameBuffer* next_frame = NextFrame();
    if (next_frame != nullptr && next_frame->GetState() != kStateEmpty &&
        next_frame->GetLowSeqNum() >= 0 && !next_frame->HaveFrameStart()) {
      missing_sequence_numbers_.insert(static_cast<uint16_t>(next_frame->GetLowSeqNum() - 1));
    }
  }
  if (TooLargeNackList()) *request_key_frame = !HandleTooLargeNackList();
  if (max_incomplete_time_ms_ > 0) {
    const int non_continuous_incomplete_duration = NonContinuousOrIncompleteDuration();
    // The timestamps run at 90 units per millisecond, so a limit of 500 ms is compared as 45000.
    if (non_continuous_incomplete_duration > 90 * max_incomplete_time_ms_) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
                 "Too long non-decodable duration: %d > %d", non_continuous_incomplete_duration,
                 90 * max_incomplete_time_ms_);
      // Searching from the back finds the newest key frame, which skips as much of the stuck
      // stretch as possible.
      FrameList::reverse_iterator rit = std::find_if(
          incomplete_frames_.rbegin(), incomplete_frames_.rend(),
          [](const std::pair<const uint32_t, VCMFrameBuffer*>& entry) {
            return entry.second->FrameType() == kVideoFrameKey;
          });
      if (rit == incomplete_frames_.rend()) {
        *request_key_frame = true;
        return false;
      }
      // Back in the initial state, decoding can restart at that key frame, and the packets missing
      // before it are no longer requested.
      last_decoded_state_.Reset();
      DropPacketsFromNackList(EstimatedLowSequenceNumber(*rit->second));
    }
  }
  nack_list->assign(missing_sequence_numbers_.begin(), missing_sequence_numbers_.end());
  // Remembers what was asked for, so that IsPacketRetransmitted can tell an answer to a request
  // from a packet that was merely reordered.
  requested_sequence_numbers_.insert(nack_list->begin(), nack_list->end());
  return true;
}

VCMFrameBuffer* VCMJitterBuffer::NextFrame() const {
  // The oldest frame of either list: frames other than VP8 join the decodable
  // list without being continuous, so a complete delta frame there may stand
  // after an older key frame still waiting for a retransmission. Taking the
  // delta frame as the next one recycled that key frame.
  VCMFrameBuffer* decodable = decodable_frames_.empty() ? nullptr : decodable_frames_.Front();
  VCMFrameBuffer* incomplete = incomplete_frames_.empty() ? nullptr : incomplete_frames_.Front();
  if (decodable == nullptr) return incomplete;
  if (incomplete == nullptr) return decodable;
  return IsNewerTimestamp(decodable->TimeStamp(), incomplete->TimeStamp()) ? incomplete
                                                                           : decodable;
}

// Keeps the set of missing sequence numbers in step with arrivals. If 10 was the latest and 14
// arrives, then 11, 12 and 13 are entered; when 12 turns up later, it is removed from both lists.
// False means that frames were recycled without reaching a key frame, so the caller must ask for
// one.
bool VCMJitterBuffer::UpdateNackList(uint16_t sequence_number) {
  if (nack_mode_ == kNoNack) return true;
  // Without room for a list there is nothing to keep: every gap would
  // otherwise count as a list too large and recycle the buffer.
  if (max_nack_list_size_ == 0) return true;
  // Packets up to the last decoded one are no longer needed. If the latest received is 10 but
  // decoding has reached 15, packet 18 enters only 16 and 17.
  if (!last_decoded_state_.in_initial_state()) {
    latest_received_sequence_number_ =
        LatestSequenceNumber(latest_received_sequence_number_, last_decoded_state_.sequence_num());
  }
  if (IsNewerSequenceNumber(sequence_number, latest_received_sequence_number_)) {
    // The gap is bounded before insertion: one past the list's limit is
    // enough to call for the too-large rule.
    for (uint16_t i = latest_received_sequence_number_ + 1;
         IsNewerSequenceNumber(sequence_number, i); ++i) {
      missing_sequence_numbers_.insert(missing_sequence_numbers_.end(), i);
      if (missing_sequence_numbers_.size() > max_nack_list_size_) break;
    }
    if (TooLargeNackList() && !HandleTooLargeNackList()) return false;
    if (MissingTooOldPacket(sequence_number) && !HandleTooOldPackets(sequence_number))
      return false;
  } else {
    missing_sequence_numbers_.erase(sequence_number);
    requested_sequence_numbers_.erase(sequence_number);
  }
  return true;
}

bool VCMJitterBuffer::TooLargeNackList() const {
  return missing_sequence_numbers_.size() > max_nack_list_size_;
}

// Recycling shrinks the list because reaching a key frame drops the missing numbers before it, and
// running out of frames clears the list entirely, which also ends the loop. The result is that of
// the last round: true means decoding can continue at a buffered key frame.
bool VCMJitterBuffer::HandleTooLargeNackList() {
  Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
             "NACK list has grown too large: %zu > %zu", missing_sequence_numbers_.size(),
             max_nack_list_size_);
  bool key_frame_found = false;
  while (TooLargeNackList()) key_frame_found = RecycleFramesUntilKeyFrame();
  return key_frame_found;
}

bool VCMJitterBuffer::MissingTooOldPacket(uint16_t latest_sequence_number) const {
  if (missing_sequence_numbers_.empty()) return false;
  // The 16-bit result keeps the age right across the wrap: latest 3 and oldest 65533 give 6.
  const uint16_t age_of_oldest_missing_packet =
      latest_sequence_number - *missing_sequence_numbers_.begin();
  return age_of_oldest_missing_packet > max_packet_age_to_nack_;
}

// Call it only after MissingTooOldPacket returned true, because it reads the first missing number
// without checking that there is one.
bool VCMJitterBuffer::HandleTooOldPackets(uint16_t latest_sequence_number) {
  bool key_frame_found = false;
  const uint16_t age_of_oldest_missing_packet =
      latest_sequence_number - *missing_sequence_numbers_.begin();
  Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
             "NACK list contains too old sequence numbers: %u > %d",
             static_cast<unsigned>(age_of_oldest_missing_packet), max_packet_age_to_nack_);
  while (MissingTooOldPacket(latest_sequence_number))
    key_frame_found = RecycleFramesUntilKeyFrame();
  return key_frame_found;
}

// Removes the numbers up to and including the given one: with 5, 7 and 9 missing, 7 leaves only 9.
// Both lists are trimmed alike, so no request is remembered for a packet that is no longer wanted.
void VCMJitterBuffer::DropPacketsFromNackList(uint16_t last_decoded_sequence_number) {
  missing_sequence_numbers_.erase(
      missing_sequence_numbers_.begin(),
      missing_sequence_numbers_.upper_bound(last_decoded_sequence_number));
  requested_sequence_numbers_.erase(
      requested_sequence_numbers_.begin(),
      requested_sequence_numbers_.upper_bound(last_decoded_sequence_number));
}

void VCMJitterBuffer::ClearNackList() {
  missing_sequence_numbers_.clear();
  requested_sequence_numbers_.clear();
}

int64_t VCMJitterBuffer::LastDecodedTimestamp() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return last_decoded_state_.time_stamp();
}

void VCMJitterBuffer::RenderBufferSize(uint32_t* timestamp_start, uint32_t* timestamp_end) {
  CriticalSectionScoped cs(crit_sect_.get());
  CleanUpOldOrEmptyFrames();
  *timestamp_start = 0;
  *timestamp_end = 0;
  if (decodable_frames_.empty()) return;
  *timestamp_start = decodable_frames_.Front()->TimeStamp();
  *timestamp_end = decodable_frames_.Back()->TimeStamp();
}

void VCMJitterBuffer::SetDecodeErrorMode(VCMDecodeErrorMode error_mode) {
  CriticalSectionScoped cs(crit_sect_.get());
  decode_error_mode_ = error_mode;
}

VCMDecodeErrorMode VCMJitterBuffer::decode_error_mode() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return decode_error_mode_;
}

size_t VCMJitterBuffer::NumberOfMissing() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return missing_sequence_numbers_.size();
}

int VCMJitterBuffer::NumberOfFrameBuffers() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return static_cast<int>(frame_buffers_.size());
}

uint32_t VCMJitterBuffer::DropCount() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return drop_count_;
}

// Takes a buffer out of the pool, growing the pool if it is empty, and returns null once the pool
// has reached kMaxNumberOfFrames. The content may be left from earlier use, so GetFrame resets it.
VCMFrameBuffer* VCMJitterBuffer::GetEmptyFrame() {
  if (free_frames_.empty()) {
    if (!TryToIncreaseJitterBufferSize()) return nullptr;
  }
  VCMFrameBuffer* frame = free_frames_.front();
  free_frames_.pop_front();
  return frame;
}

bool VCMJitterBuffer::TryToIncreaseJitterBufferSize() {
  if (static_cast<int>(frame_buffers_.size()) >= kMaxNumberOfFrames) return false;
  // The vector holds owning pointers, so growing it moves those but not the frames, and the raw
  // pointers in the lists stay valid.
  frame_buffers_.emplace_back(new VCMFrameBuffer());
  VCMFrameBuffer* new_frame = frame_buffers_.back().get();
  free_frames_.push_back(new_frame);
  ++max_number_of_frames_;
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
             "JB(0x%lx) FB(0x%lx): Jitter buffer  increased to:%d frames",
             reinterpret_cast<unsigned long>(this), reinterpret_cast<unsigned long>(new_frame),
             static_cast<int>(frame_buffers_.size()));
  return true;
}

// Makes room by dropping frames up to the next key frame, and returns whether one was found.
// Incomplete frames go first; the decodable list is touched only when there was nothing incomplete
// to drop. The decoding state is reset when a key frame is found or no decodable frames remain;
// otherwise it stays, as the remaining decodable frames still build on it.
bool VCMJitterBuffer::RecycleFramesUntilKeyFrame() {
  const bool was_initial = last_decoded_state_.in_initial_state();
  // Read before recycling, which resets the frames and with them their sequence numbers.
  const VCMFrameBuffer* oldest = NextFrame();
  const int oldest_low_seq = oldest != nullptr ? oldest->GetLowSeqNum() : -1;
  FrameList::iterator key_frame_it;
  int dropped_frames = incomplete_frames_.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames_);
  bool key_frame_found = key_frame_it != incomplete_frames_.end();
  if (dropped_frames == 0) {
    dropped_frames += decodable_frames_.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames_);
    key_frame_found = key_frame_it != decodable_frames_.end();
  }
  drop_count_ += dropped_frames;
  if (dropped_frames > 0) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "Jitter buffer drop count:%u",
               drop_count_);
  }
  if (key_frame_found) {
    last_decoded_state_.Reset();
    DropPacketsFromNackList(EstimatedLowSequenceNumber(*key_frame_it->second));
  } else if (decodable_frames_.empty()) {
    last_decoded_state_.Reset();
    ClearNackList();
    // Nothing is left at the start of the stream: the packets just freed had
    // arrived, so they stood at or before the latest received sequence
    // number and would never be asked for again. When the freed frame was a
    // delta frame that overtook the key frame before it, that key frame then
    // decoded but the frames after it waited for packets nobody requested
    // until the next key frame. Once, the freed packets count as not received.
    if (was_initial && !start_recycle_requested_ && oldest_low_seq >= 0 &&
        !first_packet_since_reset_) {
      // Winding back makes UpdateNackList see the freed packets as a gap. If the oldest frame
      // began at 120, the latest becomes 119, and a next packet 124 enters 120 to 123 as missing.
      // start_recycle_requested_ keeps this from repeating until Start or Flush clears it.
      latest_received_sequence_number_ = static_cast<uint16_t>(oldest_low_seq - 1);
      start_recycle_requested_ = true;
    }
  }
  return key_frame_found;
}

void VCMJitterBuffer::CountFrame(const VCMFrameBuffer& frame) {
  // The flag is set by the caller after this call, so a frame adds to the frame rate once.
  if (!frame.GetCountedFrame()) ++incoming_frame_count_;
  if (frame.GetState() == kStateComplete) {
    switch (frame.FrameType()) {
      case kVideoFrameKey: ++receive_statistics_[0]; break;
      case kVideoFrameDelta: ++receive_statistics_[1]; break;
      case kVideoFrameGolden: ++receive_statistics_[2]; break;
      case kVideoFrameAltRef: ++receive_statistics_[3]; break;
      default: break;
    }
  }
}

// Smooths the packet count, faster at the beginning. The first frame sets the average, the next
// five weigh in with 0.4 and later ones with 0.2: after 10 packets, a frame of 20 gives 6 + 8 =
// 14. The counter stops at 6, so it cannot overflow.
void VCMJitterBuffer::UpdateAveragePacketsPerFrame(int current_number_packets) {
  if (frame_counter_ > 5) {
    average_packets_per_frame_ = 0.8f * average_packets_per_frame_ + 0.2f * current_number_packets;
  } else if (frame_counter_ > 0) {
    average_packets_per_frame_ = 0.6f * average_packets_per_frame_ + 0.4f * current_number_packets;
    ++frame_counter_;
  } else {
    average_packets_per_frame_ = static_cast<float>(current_number_packets);
    ++frame_counter_;
  }
}

// Both lists share last_decoded_state_, so an empty frame stepped over in the first can make
// frames in the second old. The NACK lists are trimmed last, with the state that results, and not
// at all in the initial state, where no decoded sequence number exists yet.
void VCMJitterBuffer::CleanUpOldOrEmptyFrames() {
  drop_count_ += decodable_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_, &free_frames_);
  drop_count_ += incomplete_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_, &free_frames_);
  if (!last_decoded_state_.in_initial_state())
    DropPacketsFromNackList(last_decoded_state_.sequence_num());
}

// Both lists must hold the number: missing but never requested means the packet was only reordered
// on its way.
bool VCMJitterBuffer::IsPacketRetransmitted(const VCMPacket& packet) const {
  return missing_sequence_numbers_.find(packet.seqNum) != missing_sequence_numbers_.end() &&
         requested_sequence_numbers_.find(packet.seqNum) != requested_sequence_numbers_.end();
}

void VCMJitterBuffer::UpdateJitterEstimate(const VCMJitterSample& sample, bool incomplete_frame) {
  if (sample.latest_packet_time == -1) return;
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
             incomplete_frame ? "Received incomplete frame timestamp %u frame size %u at time %u"
                              : "Received complete frame timestamp %u frame size %u at time %u",
             sample.timestamp, sample.frame_size,
             static_cast<unsigned>(sample.latest_packet_time));
  UpdateJitterEstimate(sample.latest_packet_time, sample.timestamp, sample.frame_size,
                       incomplete_frame);
}

void VCMJitterBuffer::UpdateJitterEstimate(const VCMFrameBuffer& frame, bool incomplete_frame) {
  if (frame.LatestPacketTimeMs() == -1) return;
  UpdateJitterEstimate(frame.LatestPacketTimeMs(), frame.TimeStamp(), frame.Length(),
                       incomplete_frame);
}

// The other two overloads end here. An arrival time of -1 means that there is no measurement, and
// a frame that CalculateDelay reports as reordered is left out, because its delay against the
// previous frame would mislead the estimate.
void VCMJitterBuffer::UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp,
                                           unsigned int frame_size, bool incomplete_frame) {
  if (latest_packet_time_ms == -1) return;
  int64_t frame_delay;
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
             "Packet received and sent to jitter estimate with: timestamp=%u wall_clock=%u",
             timestamp, static_cast<unsigned>(latest_packet_time_ms));
  const bool not_reordered =
      inter_frame_delay_.CalculateDelay(timestamp, &frame_delay, latest_packet_time_ms);
  if (not_reordered) jitter_estimate_.UpdateEstimate(frame_delay, frame_size, incomplete_frame);
}

// Waiting for a resend pays off only while the round trip is short. With a high threshold of 100,
// a round trip of 80 ms gives true and 100 ms gives false; a negative threshold sets no limit.
bool VCMJitterBuffer::WaitForRetransmissions() {
  if (nack_mode_ == kNoNack) return false;
  if (high_rtt_nack_threshold_ms_ >= 0 &&
      static_cast<int>(rtt_ms_) >= high_rtt_nack_threshold_ms_) {
    return false;
  }
  return true;
}

}  // namespace TavixRTC
