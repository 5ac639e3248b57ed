// Collects one remote stream's packets into frames, orders them by RTP time,
// decides which are complete and continuous, hands out the oldest, keeps the
// list of missing packets for retransmission requests and feeds the jitter
// estimate.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "modules/video_coding/decoding_state.h"
#include "modules/video_coding/frame_buffer.h"
#include "modules/video_coding/jitter_estimator.h"
#include "modules/video_coding/receive_order.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"

namespace TavixRTC {

enum VCMNackMode {
  kNack = 0,
  kNoNack = 1,
};

typedef std::list<VCMFrameBuffer*> UnorderedFrameList;

class FrameList : public std::map<uint32_t, VCMFrameBuffer*, TimestampOlder> {
 public:
  void InsertFrame(VCMFrameBuffer* frame);
  VCMFrameBuffer* FindFrame(uint32_t timestamp) const;
  VCMFrameBuffer* PopFrame(uint32_t timestamp);
  VCMFrameBuffer* Front() const;
  VCMFrameBuffer* Back() const;
  // Frees frames oldest first, at least one, until a key frame is next;
  // |key_frame_it| is that frame or end().
  int RecycleFramesUntilKeyFrame(iterator* key_frame_it, UnorderedFrameList* free_frames);
  int CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state,
                              UnorderedFrameList* free_frames);
  void Reset(UnorderedFrameList* free_frames);
};

struct VCMJitterSample {
  uint32_t timestamp = 0;
  uint32_t frame_size = 0;
  int64_t latest_packet_time = -1;
};

class VCMJitterBuffer {
 public:
  static constexpr int kStartNumberOfFrames = 6;
  static constexpr int kMaxNumberOfFrames = 300;
  static constexpr int kMaxConsecutiveOldPackets = 300;
  static constexpr int64_t kWaitingSampleMaxAgeMs = 2000;
  static constexpr uint8_t kVp8PayloadTypeForContinuity = 100;

  VCMJitterBuffer(Clock* clock, EventFactory* event_factory, int vcm_id, int receiver_id,
                  bool master);
  virtual ~VCMJitterBuffer();
  VCMJitterBuffer(const VCMJitterBuffer&) = delete;
  VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

  void CopyFrom(const VCMJitterBuffer& rhs);
  void Start();
  void Stop();
  bool Running() const;
  void Flush();

  void FrameStatistics(uint32_t* received_delta_frames, uint32_t* received_key_frames) const;
  int num_discarded_packets() const;
  void IncomingRateStatistics(unsigned int* framerate, unsigned int* bitrate);

  bool CompleteSequenceWithNextFrame();
  bool NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp);
  bool NextMaybeIncompleteTimestamp(uint32_t* timestamp);
  VCMEncodedFrame* ExtractAndSetDecode(uint32_t timestamp);
  void ReleaseFrame(VCMEncodedFrame* frame);
  int64_t LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const;
  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, bool* retransmitted);
  uint32_t EstimatedJitterMs();
  void UpdateRtt(uint32_t rtt_ms);
  void SetNackMode(VCMNackMode mode, int low_rtt_nack_threshold_ms,
                   int high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                       int max_incomplete_time_ms);
  VCMNackMode nack_mode() const;
  // Copies the missing sequence numbers, oldest first, into |nack_list|
  // under the lock. False (and an empty list) when none is to be sent.
  bool GetNackList(std::vector<uint16_t>* nack_list, bool* request_key_frame);
  int64_t LastDecodedTimestamp() const;
  void SetDecodeErrorMode(VCMDecodeErrorMode error_mode);
  VCMDecodeErrorMode decode_error_mode() const;
  void RenderBufferSize(uint32_t* timestamp_start, uint32_t* timestamp_end);

  // For tests and diagnostics.
  size_t NumberOfMissing() const;
  int NumberOfFrameBuffers() const;
  uint32_t DropCount() const;

 private:
  class SequenceNumberLessThan {
   public:
    bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
  };
  typedef std::set<uint16_t, SequenceNumberLessThan> SequenceNumberSet;

  VCMFrameBufferEnum GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame);
  void CopyFrames(FrameList* to_list, const FrameList& from_list);
  void CopyFrames(FrameList* to_list, const FrameList& from_list, int* index);
  bool IsContinuousInState(const VCMFrameBuffer& frame,
                           const VCMDecodingState& decoding_state) const;
  bool IsContinuous(const VCMFrameBuffer& frame) const;
  void FindAndInsertContinuousFrames(const VCMFrameBuffer& new_frame);
  bool UpdateNackList(uint16_t sequence_number);
  bool TooLargeNackList() const;
  bool HandleTooLargeNackList();
  bool MissingTooOldPacket(uint16_t latest_sequence_number) const;
  bool HandleTooOldPackets(uint16_t latest_sequence_number);
  void DropPacketsFromNackList(uint16_t last_decoded_sequence_number);
  void ClearNackList();
  VCMFrameBuffer* GetEmptyFrame();
  bool TryToIncreaseJitterBufferSize();
  bool RecycleFramesUntilKeyFrame();
  void CountFrame(const VCMFrameBuffer& frame);
  void UpdateAveragePacketsPerFrame(int current_number_packets);
  void CleanUpOldOrEmptyFrames();
  bool IsPacketRetransmitted(const VCMPacket& packet) const;
  void UpdateJitterEstimate(const VCMJitterSample& sample, bool incomplete_frame);
  void UpdateJitterEstimate(const VCMFrameBuffer& frame, bool incomplete_frame);
  void UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp,
                            unsigned int frame_size, bool incomplete_frame);
  VCMFrameBuffer* NextFrame() const;
  bool WaitForRetransmissions();
  int NonContinuousOrIncompleteDuration();
  uint16_t EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const;
  int TraceId() const { return (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + receiver_id_; }

  int vcm_id_;
  int receiver_id_;
  Clock* clock_;
  bool running_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  bool master_;
  std::unique_ptr<EventWrapper> frame_event_;
  std::unique_ptr<EventWrapper> packet_event_;
  int max_number_of_frames_;
  std::vector<std::unique_ptr<VCMFrameBuffer>> frame_buffers_;
  UnorderedFrameList free_frames_;
  FrameList decodable_frames_;
  FrameList incomplete_frames_;
  VCMDecodingState last_decoded_state_;
  bool first_packet_since_reset_;
  // Recycling at the start of the stream gave its packets back to the NACK
  // list once since the last reset (done only once, so that a stream joined
  // mid-way does not ask for every packet again at each recycling).
  bool start_recycle_requested_ = false;
  uint32_t receive_statistics_[4];
  unsigned int incoming_frame_rate_;
  unsigned int incoming_frame_count_;
  int64_t time_last_incoming_frame_count_;
  uint64_t incoming_bit_count_;
  unsigned int incoming_bit_rate_;
  uint32_t drop_count_;
  int num_consecutive_old_packets_;
  int num_discarded_packets_;
  VCMJitterEstimator jitter_estimate_;
  VCMInterFrameDelay inter_frame_delay_;
  VCMJitterSample waiting_for_completion_;
  uint32_t rtt_ms_;
  VCMNackMode nack_mode_;
  int low_rtt_nack_threshold_ms_;
  int high_rtt_nack_threshold_ms_;
  SequenceNumberSet missing_sequence_numbers_;
  // The missing numbers already handed out in a NACK list. Only these can
  // come back as retransmissions: a packet that merely arrives late (network
  // reordering) fills its gap before anyone asked for it, and counting it as
  // resent kept nearly every frame of a reordered stream away from the
  // timing's mapping, which then drifted early until frames waiting for a
  // resend were passed over.
  SequenceNumberSet requested_sequence_numbers_;
  uint16_t latest_received_sequence_number_;
  size_t max_nack_list_size_;
  int max_packet_age_to_nack_;
  int max_incomplete_time_ms_;
  VCMDecodeErrorMode decode_error_mode_;
  float average_packets_per_frame_;
  int frame_counter_;
};

}  // namespace TavixRTC
