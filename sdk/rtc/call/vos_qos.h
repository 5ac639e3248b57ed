// The quality of one media-server link, measured from the answers to its
// keep-alive pings: round-trip time and the loss in each direction for audio,
// video and both, from the packet counters client and server keep. Engine
// thread only.
#pragma once

#include <cstdint>
#include <deque>

#include "sdk/protocol/report_messages.h"
#include "sdk/protocol/vos_messages.h"

namespace tavix {
namespace rtc {

class VosClient;

// One graded record with a short memory: how many updates in a row gave the level.
struct VosQuality {
  int count = 0;
  int level = 0;  // 0 not enough data, 1 excellent ... 6 down
  uint32_t loss = 0;
  uint64_t time = 0;

  void reset() { *this = VosQuality(); }
  void update(int level, int loss);
  int get(int threshold) const;
  static const char* desc(int level);
  static bool isQualityBad(int level) { return level == 4 || level == 5; }
};

class VosQos {
 public:
  struct LinkData {
    uint32_t received = 0;
    uint32_t sent = 0;
    uint32_t lastClientSent = 0;
    uint32_t lastServerReceived = 0;
    uint32_t lastServerSent = 0;
  };
  struct QualityCollection {
    VosQuality uplink;
    VosQuality downlink;
    VosQuality uplink2;  // audio only: the server's speaker reports
  };

  explicit VosQos(VosClient& link) : link_(link) {}
  void reset();

  void countAudioReceived() { ++audio_.received, ++both_.received; }
  void countVideoReceived() { ++video_.received, ++both_.received; }
  void countAudioSent() { ++audio_.sent, ++both_.sent; }
  void countVideoSent() { ++video_.sent, ++both_.sent; }

  void onPong(const protocol::PPong1_v5& pong);
  void updateRtt(uint16_t sample);
  void calcLastMileQuality(const protocol::LastMileStat& stat, LinkData& link, QualityCollection& quality);
  void onSpeakerStat(const protocol::PSpeakerReport& report);
  void onPresenterStat(const protocol::PPresenterReport& report);
  // The worse record of the combined collection; |uplink| false only when
  // the downlink is the worse one.
  VosQuality* getQuality(bool* uplink);

  static int calcTxQuality(int loss);
  static int calcRxTxNetworkQuality(int sent, int received, int& loss);

  uint16_t rtt() const { return rtt_; }
  const LinkData& audio() const { return audio_; }
  const LinkData& video() const { return video_; }
  const QualityCollection& audioQuality() const { return audioQ_; }
  const QualityCollection& videoQuality() const { return videoQ_; }
  const QualityCollection& bothQuality() const { return bothQ_; }

 private:
  VosClient& link_;
  uint16_t rtt_ = 0;
  std::deque<uint16_t> samples_;
  LinkData audio_, video_, both_;
  QualityCollection audioQ_, videoQ_, bothQ_;
};

}  // namespace rtc
}  // namespace tavix
