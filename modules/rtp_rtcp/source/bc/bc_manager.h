// The video back-channel manager: one per video engine. On the receiving side it
// carries the decoders' feedback (picture reports, network statistics, key-frame
// requests) to the remote senders; on the sending side it turns the feedback of
// the users that receive our video into the encoder's frame type, target bitrate
// and FEC protection level.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/bc/bc_message.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

// Carries one serialised back-channel message to remote user |uid|; returns the
// length sent (0 or less when the send failed).
class IBcSender {
 public:
  virtual int Send(unsigned int uid, const uint8_t* data, int length) = 0;
  virtual ~IBcSender() {}
};

// A user's FEC decoder: told the result of every decoded frame.
class DecoderStatusCallback {
 public:
  virtual void OnDecodingResult(bool key_frame, int error) = 0;
  virtual ~DecoderStatusCallback() {}
};

// What the manager reads of the media engine layer: the engine mode, the
// "che.dovn_mode" parameter, the local and remote network types and whether the
// system's own FEC video mode is on.
class BcEngineEnvironment {
 public:
  virtual int EngineMode() const = 0;  // 0 communication, 1 live, 2 a further mode
  virtual bool DovnMode() const = 0;
  virtual int LocalNetworkType() const = 0;
  virtual int RemoteNetworkType() const = 0;
  virtual bool OwnVideoMode() const = 0;
  virtual ~BcEngineEnvironment() {}
};

// Config option through which the media engine layer hands its environment to
// the manager.
struct BcEnvironmentOption {
  BcEngineEnvironment* environment = nullptr;
};

enum CodingScheme { kSingleStream = 0, kDualStream = 1 };

class BcManager {
 public:
  static constexpr int kGoodBadInfoInterleave = 7;
  static constexpr int kWindowSize = 1024;
  static constexpr int kMaxGoodPictures = 32;

  struct EncodeResult {
    uint32_t frame_index = 0;
    int32_t frame_type = 1;  // 0 key frame
    int32_t connected = 0;   // 1 when it referenced a confirmed picture
  };

  struct EncodeParameters {
    int32_t frame_type = 1;
    int32_t target_bitrate = 0;  // kbps
    int32_t loss_class = 0;
    int32_t connected = 0;
    int32_t good_ratio = 0;  // percent
    int32_t stream_count = 1;
    int32_t good_picture_count = 0;
    int32_t good_pictures[kMaxGoodPictures] = {0};
  };

  struct VNMStats {
    int32_t max_min_avg_rtt = 0;
    int32_t max_loss_percent = 0;
    int32_t avg_target_send_rate = 0;
    int32_t avg_estimated_bandwidth = 0;
    int32_t fec_level_latch = 0;
    int32_t floor_periods = 0;
    int32_t floor_time_ms = 0;
  };

  // |clock| null takes the real-time clock.
  BcManager(const Config* config, unsigned int id, Clock* clock = nullptr);
  ~BcManager();
  BcManager(const BcManager&) = delete;
  BcManager& operator=(const BcManager&) = delete;

  // --- Messages and users ---
  void SetSender(IBcSender* sender);
  void SetCodingScheme(CodingScheme scheme);
  bool GetDualStreamEnabled();
  int SendBcMessage(const BackChannelMessage& message, unsigned int uid);
  int SendBcIntraMessage(unsigned int uid);
  // False for anything that is not a well-formed message of kind 3, 4 or 8.
  bool OnIncomingMessage(unsigned int uid, const uint8_t* data, int length);
  void SetDecoderStatusHandler(unsigned int uid, DecoderStatusCallback* handler);
  void OnDecodingResult(unsigned int uid, bool key_frame, int error);
  void SetCurrRecvStreamType(unsigned int uid, int type);
  void SetRequestedStreamType(unsigned int uid, int type);
  void RemoveUser(unsigned int uid);
  int64_t GetLastMessageTime(unsigned int uid);
  void Reset(unsigned int uid);
  bool HasUser(unsigned int uid);
  // Writes a picture report about |frame| of user |uid| from this side (sent
  // twice for a key frame).
  void OnDecodingResult2(unsigned int uid, uint32_t frame, bool key_frame, int error);
  // Conversions between a send bitrate limit and the bandwidth it needs (kbps).
  static uint32_t maxSendBr2MaxBw(uint32_t max_send, uint32_t fallback, int mode, bool dual,
                                  uint32_t extra);
  static uint32_t maxBw2MaxSendBr(uint32_t bw, int mode, bool dual, uint32_t extra);
  bool IsUserActive(unsigned int uid);

  // --- Encoder side ---
  void Reset();
  void Process(VideoFrameType frame_type);
  int GetEncoderParameters(unsigned int uid, EncodeParameters& p);
  int SetEncoderParameters(unsigned int uid, int width, int height, int frame_rate);
  void OnEncoderStatus(unsigned int uid, EncodeResult result);
  void ForceQuickEncKeyFrame();
  int SelectEncodeKeyInterval(int width, int height, int local_network, int remote_network);
  int GetTargetEncodeBitRate(VideoFrameType next, EncodeParameters& p);
  void GetVNMStatistics(VNMStats& s);

  // --- Estimation ---
  uint32_t GetEstMaxVideoBandwidth();
  uint32_t GetTargetSendRate1();
  uint32_t GetTargetSendRate();
  int ActualSendBitrate(int high, int low);
  int CheckUserActiveStatus();
  void GetCurrentLossRtt(int& loss_percent, int& rtt);
  int GetFecRatioLevel();
  void SetFecMode(int mode);
  void SetFecRatioLevel(int level, bool enable, int interval_ms);
  void SetForcedFecLevel(int level);
  void SetMaxBitrate(uint32_t kbps);

  // Read-outs for callers and tests.
  bool connected();
  double bad_picture_threshold();
  // Picture reports refused for frames not yet encoded.
  uint64_t refused_reports();

 private:
  struct BackChannel;

  BackChannel* FindUser(unsigned int uid);
  BackChannel* FindOrCreateUser(unsigned int uid, bool active);
  void OnMessage(BackChannel* user, uint8_t kind, const std::vector<uint8_t>& payload);
  void OnPictureReport(BackChannel* user, const std::vector<uint8_t>& payload);
  void RepairPictureHistory(BackChannel* user, const std::vector<uint8_t>& payload);
  void OnNetworkStatistics(BackChannel* user, const std::vector<uint8_t>& payload);
  void SoftReset(BackChannel* user);

  int GetIntraRequestSend();
  void SetIntraRequestSend(int value);
  // Frames not confirmed since the last good one: the largest of the active
  // users, one more for each, or all cleared.
  int32_t GetBadPictureCountSend();
  void InreaseBadPictureCountSend();
  void ResetBadPictureCountSend();
  bool GetGoodBadInfSendFlag();
  void ResetGetGoodBadInfSend();
  void GetRecvInfoFrameNumber(uint32_t& start, uint32_t& count);
  std::vector<uint8_t> GetGoodBadInfoBuffer(uint32_t first, uint32_t last);
  void ResetPositionInGoodBadInfoSend(uint32_t last);
  int GetGoodPicInfoInternal(int* list, int max);
  int IsBcmConnected(int connected, const int* list, int count);

  void UpdateRtt(uint32_t frame, int* spike, int* min_rtt);
  bool GetBandwidthSendFlag();
  bool TimeToUpdateUserBwEst(BackChannel* user);
  uint32_t checkBandwidth(uint32_t pixels, int* fec_level, int* loss_class, int* loss_percent);
  void checkUserBandwidth(BackChannel* user, uint32_t pixels, int* fec_level, int* loss_class,
                          int* loss_percent);
  void GetUserInitBandWidth(BackChannel* user, uint32_t pixels);
  uint32_t GetUserDefaultSendBitRate(BackChannel* user);
  uint32_t GetDefaultSendBitRate();
  uint32_t GetDefaultBitrate4Live(uint32_t pixels, uint32_t max_bitrate);

  int EngineMode() const;
  bool Live() const { return EngineMode() == 1; }
  bool DovnMode() const;
  bool AnyNetworkType3() const;
  // Width x height of the encoded video, 0 before it is set.
  uint32_t Pixels() const;
  int64_t Now() { return clock_->TimeInMilliseconds(); }

  const Config* config_;
  BcEngineEnvironment* environment_;
  Clock* clock_;
  bool dual_stream_ = false;
  IBcSender* sender_ = nullptr;
  CriticalSectionWrapper* data_lock_;
  CriticalSectionWrapper* sender_lock_;
  std::list<BackChannel*> users_;

  // Pictures and frame types.
  int32_t reference_frame_ = -1;
  int64_t last_key_time_ = -1;
  uint32_t key_interval_ = 320;
  int32_t intra_request_ = 0;
  uint32_t next_frame_type_ = kKeyFrame;
  int32_t width_ = -1;
  int32_t height_ = -1;
  float frame_rate_ = 0;
  int32_t last_frame_type_ = 1;
  int64_t last_frame_index_ = -1;
  uint64_t refused_reports_ = 0;
  uint32_t connected_ = 0;
  int good_list_[kMaxGoodPictures] = {0};
  int good_count_ = 0;
  uint32_t frames_reported_ = 0;
  uint32_t good_frames_ = 0;
  int32_t good_ratio_ = 0;
  int64_t ratio_window_start_ = -1;
  double bad_picture_threshold_ = 8.0;

  // Estimation.
  uint32_t max_bitrate_ = 0;
  uint32_t est_send_bitrate_ = 0;
  int64_t target_send_rate_ = -1;
  uint32_t default_live_bitrate_ = 0;
  int32_t actual_send_high_ = 0;
  int32_t actual_send_low_ = 0;
  uint32_t est_max_video_bandwidth_ = 0;
  uint32_t cached_target_ = 0;
  int fec_mode_ = 0;
  int64_t fec_level_time_ = -1;
  int fec_ratio_level_ = 0;
  int level_from_estimation_ = 0;
  int forced_fec_level_ = 0;
  int loss_class_ = 0;
  bool spike_flag_ = false;
  int32_t min_avg_rtt_ = 0;
  bool last_sample_key_ = false;
  int floor_count_ = 0;
  bool in_floor_ = false;
  int64_t floor_time_sum_ = 0;
  int64_t floor_enter_time_ = -1;
  int64_t floor_start_time_ = 0;
  uint32_t send_time_[256] = {0};
  uint8_t frame_type_table_[256];

  // Statistics accumulators.
  int32_t stat_max_rtt_ = 0;
  int32_t stat_max_loss_ = 0;
  int64_t stat_target_sum_ = 0;
  int64_t stat_bandwidth_sum_ = 0;
  int32_t stat_frames_ = 0;
  int32_t fec_level_latch_ = 0;
};

}  // namespace TavixRTC
