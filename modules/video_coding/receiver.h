// One receive chain: a jitter buffer with its timing. Inserts packets,
// decides which frame may be decoded and when, computes render times and
// keeps the dual receiver's state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/jitter_buffer.h"
#include "modules/video_coding/timing.h"

namespace TavixRTC {

// Used mainly for the dual receiver: FrameForDecoding copies state into it only while it is
// kPassive, and kWaitForPrimaryDecode is set by DualDecoderCaughtUp.
enum VCMReceiverState {
  kReceiving = 0,
  kPassive = 1,
  kWaitForPrimaryDecode = 2,
};

enum VCMNackStatus {
  kNackOk = 0,
  kNackNeedMoreMemory = 1,
  kNackKeyFrameRequest = 2,
};

struct VCMFrameCount {
  uint32_t numKeyFrames = 0;
  uint32_t numDeltaFrames = 0;
};

class VCMReceiver {
 public:
  // Results of InsertPacket besides 0.
  static constexpr int32_t kFlushed = 4;
  // Negative, unlike kFlushed, so a caller can tell a failed insertion from a flush by the sign.
  static constexpr int32_t kJitterBufferError = -9;

  // The timing and the clock are kept as plain pointers and not deleted here, so they must outlive
  // the receiver.
  VCMReceiver(VCMTiming* timing, Clock* clock, EventFactory* event_factory, int32_t vcm_id,
              int32_t receiver_id, bool master);
  ~VCMReceiver();
  VCMReceiver(const VCMReceiver&) = delete;
  VCMReceiver& operator=(const VCMReceiver&) = delete;

  void Reset();
  int32_t Initialize();
  void UpdateRtt(uint32_t rtt);
  int32_t InsertPacket(const VCMPacket& packet, uint16_t frame_width, uint16_t frame_height);
  // Returns null when no frame is due. With render_timing false the call itself waits for the
  // decode time.
  VCMEncodedFrame* FrameForDecoding(uint16_t max_wait_time_ms, int64_t& next_render_time_ms,
                                    bool render_timing = true,
                                    VCMReceiver* dual_receiver = nullptr);
  VCMEncodedFrame* FrameForDecodingEx(uint16_t max_wait_time_ms, int64_t* next_render_time_ms);
  void ReleaseFrame(VCMEncodedFrame* frame);
  void ReceiveStatistics(uint32_t* bitrate, uint32_t* framerate);
  void ReceivedFrameCount(VCMFrameCount* frame_count) const;
  uint32_t DiscardedPackets() const;

  void SetNackMode(VCMNackMode nack_mode, int low_rtt_nack_threshold_ms,
                   int high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                       int max_incomplete_time_ms);
  VCMNackMode NackMode() const;
  // The array must have room for size entries.
  VCMNackStatus NackList(uint16_t* nack_list, uint16_t size, uint16_t* nack_list_length);

  bool DualDecoderCaughtUp(VCMEncodedFrame* dual_frame, VCMReceiver& dual_receiver) const;
  VCMReceiverState State() const;
  void UpdateState(VCMReceiverState new_state);
  void UpdateState(const VCMEncodedFrame& frame);
  void CopyJitterBufferStateFromReceiver(const VCMReceiver& receiver);

  void SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode);
  VCMDecodeErrorMode DecodeErrorMode() const;
  int SetMinReceiverDelay(int desired_delay_ms);
  int RenderBufferSizeMs();

  // For tests.
  VCMJitterBuffer* jitter_buffer() { return &jitter_buffer_; }
  int max_video_delay_ms() const { return max_video_delay_ms_; }

 private:
  // Puts vcm_id_ in the upper 16 bits and adds receiver_id_: ids 2 and 5 give 131077. The shift is
  // done unsigned because left-shifting a negative signed value is a trap in older C++ standards.
  int TraceId() const { return (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + receiver_id_; }
  // A render time the timing cannot stand behind: flushes and resets.
  bool TimingError(int64_t render_time_ms, int64_t now_ms);

  // Guards state_. It is held across calls into the jitter buffer in Reset, SetNackMode and
  // NackMode.
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int32_t vcm_id_;
  Clock* clock_;
  int32_t receiver_id_;
  // Fixed at construction; decides the state after Reset and whether SetNackMode forces kPassive.
  bool master_;
  VCMJitterBuffer jitter_buffer_;
  VCMTiming* timing_;
  std::unique_ptr<EventWrapper> render_wait_event_;
  VCMReceiverState state_;
  // 10000 plus the minimum delay last accepted by SetMinReceiverDelay.
  int max_video_delay_ms_;
};

}  // namespace TavixRTC
