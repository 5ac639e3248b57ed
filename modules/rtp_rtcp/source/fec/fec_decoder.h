// Rebuilds the video frames of one remote user from its FEC video packets, paces
// them out on the thread "videoDecodeThread", reports to the sender which frames
// were decoded, and measures the received bitrate and loss for the sender's
// bandwidth estimation.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavixRTC {

// The video engine's receiver of rebuilt frames (its unpacker).
class FecFrameReceiver {
 public:
  virtual int32_t OnReceivedPayloadData(uint32_t uid, const uint8_t* data, size_t size,
                                        const TavixRtcRTPHeader* header, bool low_stream) = 0;
  virtual ~FecFrameReceiver() {}
};

class FecDecoder : public DecoderStatusCallback {
 public:
  // Results of Decode.
  enum {
    kFrameReady = 1,
    kStoredOrDropped = 0,
    kInvalidPacket = -1,
    kPictureWindowReset = -3,
    kSenderRestarted = -4,
  };

  // |clock| null takes the real-time clock. Without |start_thread| no decode
  // thread runs and the owner drives ProcessDecode itself.
  FecDecoder(unsigned int uid, bool buffering, Clock* clock = nullptr, bool start_thread = true);
  ~FecDecoder() override;
  FecDecoder(const FecDecoder&) = delete;
  FecDecoder& operator=(const FecDecoder&) = delete;

  void SetBcManager(BcManager* manager);
  void RegisterDecodeCallBack(FecFrameReceiver* receiver);

  int Decode(const uint8_t* packet, int length, bool key_frame);
  void OnDecodingResult(bool key_frame, int error) override;
  void send_intra_request();
  // Reports the picture window up to the last frame taken for decoding.
  void try_good_bad_picture(bool key);
  int SetVideoDelay(int ms);
  int GetVideoDelayInMs();
  bool StopDecodeThread();
  void FEC_ResetStatus();

  // One turn of the decode thread: waits up to 10 ms for a ready frame and hands
  // at most one frame to the receiver. False once the thread is told to stop.
  bool ProcessDecode();

  // Receive statistics.
  void BandwidthEstimation(const uint8_t* packet, int length);
  int DoBandwidthEstimation(uint32_t arrival, uint32_t timestamp, uint32_t ssrc, uint16_t sequence,
                            uint32_t length);
  void ResetBwEst(int factor);
  // The received stream's rate factor and low-stream flag, as ResetBwEst sets
  // them, without the frame state being reset: for a user's first stream.
  void TakeStream(int factor);
  // Scans the receive window up to the end of the last frames handed over,
  // updates the loss figures and sends the network statistics.
  int ReportNetworkStatistics(uint32_t kbps, int timing_percent, int drift_ms,
                              uint16_t max_sequence);
  void send_network_statistics(uint32_t bandwidth, double loss, uint32_t longest, uint32_t common,
                               uint32_t common_count, int timing_percent, int drift_ms);
  // Smoothed loss after FEC repair (0..1).
  double GetLossRateAfterFec();
  double GetLossRateBeforeFec();

  // Packets refused for a bad header, a length outside the buffers or a layout
  // that disagrees with the frame's first packet.
  uint32_t dropped_packets() const { return dropped_packets_.load(); }

  // The most packet bytes the frames waiting for an earlier one may hold: four
  // seconds of 10 Mbit/s, well above the highest bitrate a sender is given.
  static constexpr size_t kMaxBufferedBytes = 4 * 10000000 / 8;
  // Packet bytes of the frames waiting now.
  size_t buffered_bytes();
  // Waiting frames given up because the frames behind them held too much.
  uint32_t dropped_frames() const { return dropped_frames_.load(); }

 private:
  struct RecvPacket {
    std::vector<uint8_t> data;
    int index;
    uint16_t sequence;
  };
  struct RecvRingBuf {
    std::vector<RecvPacket> packets;
    size_t bytes = 0;  // of the packets
    bool have[kFecMaxPacketsPerFrame] = {false};
    int64_t complete_time = -1;
    uint32_t frame_number = 0;
    uint32_t timestamp = 0;
    int k = 0;
    int m = 0;
    // The codec the frame's packets name and their length: every packet of a
    // frame carries the same.
    uint32_t payload_type = 0;
    int packet_length = 0;
    uint32_t low_stream = 0;
    bool data_only = true;
    bool complete = false;
    bool key_frame = false;
    uint8_t rotation = 0;
  };
  typedef std::unique_ptr<RecvRingBuf> Frame;

  // Ring of 10 values for the drift measurement.
  struct Ring {
    uint32_t v[10] = {0};
    int n = 0;
    int next = 0;
    void Clear() { n = next = 0; }
    bool Full() const { return n == 10; }
    void Push(uint32_t x) {
      v[next] = x;
      next = (next + 1) % 10;
      if (n < 10) ++n;
    }
    int64_t Average() const;
  };

  static bool Run(void* object);
  int InsertPacket(const uint8_t* packet, int length, bool key_frame, const FecPacketInfo& info,
                   Frame* ready);
  Frame IsAnyFrameReady2Decode();
  // Takes the frame out of the waiting list; the position after it.
  std::list<Frame>::iterator ErasePending(std::list<Frame>::iterator it, Frame* taken = nullptr);
  void ClearPending();
  // Drops the oldest waiting frames while they hold more than the byte bound.
  void BoundPendingBytes();
  void HandOver(Frame frame);
  void MarkFecSavedFrames(const RecvRingBuf& frame);
  void MovePictureWindowTo(uint32_t frame_number, bool restart_if_older);
  void send_good_bad_picture(uint32_t start, uint32_t end, bool key);
  void ReportPicturesAndAdvance(bool key);
  void AfterDecodeAFrame(bool ok, bool key);
  int DecodeAFrame(const RecvRingBuf& frame);
  void DeliverFrame(Frame frame);
  void SendMessage(uint8_t kind, const std::vector<uint8_t>& payload, int times);
  int64_t Now() { return clock_->TimeInMilliseconds(); }

  const uint32_t uid_;
  const bool buffering_;
  Clock* clock_;
  std::atomic<BcManager*> manager_{nullptr};
  FecFrameReceiver* receiver_ = nullptr;
  CriticalSectionWrapper* lock_;
  EventWrapper* event_;
  ThreadWrapper* thread_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> dropped_packets_{0};
  std::atomic<uint32_t> dropped_frames_{0};

  // Frame state, under lock_.
  FecRecvWindow window_;
  uint32_t prev_ends_[2] = {0, 0};
  uint32_t last_decoded_frame_ = 0;
  // The last frame handed to the receiver (-1 none since the last reset) and
  // whether it was of the low stream: a main frame that does not follow it
  // directly had a predecessor lost on the way.
  int64_t last_delivered_frame_ = -1;
  bool last_delivered_low_ = false;
  uint8_t picture_flags_[1024] = {0};
  uint32_t pic_start_ = 0;
  uint32_t pic_end_ = 0;
  int64_t last_output_frame_ = -1;
  int64_t status_time_ = -1;
  int64_t wait_start_ = 0;
  bool waiting_ = false;
  std::list<Frame> pending_;
  size_t pending_bytes_ = 0;
  std::list<Frame> ready_;
  std::deque<uint8_t> history_;
  uint32_t last_reported_frame_ = 0;
  uint32_t low_stream_ = 0;
  uint32_t last_decoded_ts_ = 0;
  uint32_t video_delay_ = 0;
  uint32_t payload_type_ = kVp8PayloadType;
  uint32_t last_output_ts_ = 0;
  int64_t ready_wait_start_ = -1;
  // The frame handed out last before a reset, by number and timestamp: its
  // packets still on their way must not make it a second time (after a reset
  // at level 1 its parity alone rebuilds it). -1 once another frame is out.
  int64_t reset_frame_ = -1;
  uint32_t reset_frame_ts_ = 0;

  // Rebuild buffers, used by the decode side only.
  std::vector<uint8_t> work_block_;
  uint8_t* work_[kFecMaxPacketsPerFrame];
  FecFramePacket rebuild_list_[kFecMaxPacketsPerFrame];
  std::vector<uint8_t> output_;

  // Bandwidth estimation, on the receive thread only (except the loss figures).
  uint32_t group_first_arrival_ = 0;
  uint32_t latest_arrival_ = 0;
  uint32_t group_first_ts_ = 0;
  uint32_t group_max_ts_ = 0;
  uint16_t group_first_seq_ = 0;
  uint16_t group_max_seq_ = 0;
  uint32_t ssrc_ = 0;
  uint32_t group_bytes_ = 0;
  uint32_t group_packets_ = 0;
  uint32_t rate_factor_ = 3;
  double group_loss_ = 0;
  Ring ring_a_, ring_b_, ring_c_, ring_d_;
  double loss_before_ = 0;
  double loss_after_ = 0;
  uint32_t longest_burst_ = 0;
  uint32_t common_burst_ = 0;
  uint32_t common_burst_count_ = 0;
};

}  // namespace TavixRTC
