// The recent quality samples of one media link (uplink loss, downlink loss,
// round trip, sample time; and the bandwidth estimates) and the short
// questions the observers ask about it. The two observers keep slightly
// different copies: the broadcasting one ages its windows from the oldest
// sample and also judges the uplink's bandwidth against a target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tavix {
namespace rtc {
namespace netob {

enum class LinkQosKind { kCommunication, kBroadcasting };

class BasicMediaLinkQos {
 public:
  static constexpr size_t kWindow = 16;
  static constexpr uint64_t kStaleMs = 320000;
  static constexpr uint64_t kOfflineMs = 20000;

  explicit BasicMediaLinkQos(LinkQosKind kind) : kind_(kind) {}
  virtual ~BasicMediaLinkQos() = default;

  void AddLinkQosData(uint32_t up, uint32_t down, uint32_t rtt);
  void setLinkBwe(uint32_t bwe);
  void setMaxBitRate(uint32_t kbps) { maxBitRate_ = kbps; }

  uint32_t getAvgUpLostRate() const { return weighted(up_); }
  uint32_t getAvgDownLostRate() const { return weighted(down_); }
  uint32_t getAvgRtt() const { return weighted(rtt_); }
  uint32_t getUpLostRate() const { return up_.empty() ? 0 : up_.back(); }
  uint32_t getDownLostRate() const { return down_.empty() ? 0 : down_.back(); }
  bool isPoorUpLink(uint32_t threshold) const { return poor(up_, threshold, 4); }
  bool isPoorDownLink(uint32_t threshold) const { return poor(down_, threshold, 3); }
  bool isGoodEnoughDonwLink(uint32_t threshold) const;
  bool isGoodEnoughUpLink(uint32_t threshold) const;
  // At least 7 of the newest 8 uplink losses below |threshold| (8 needed).
  bool isGoodEnoughUpLinkLoss(uint32_t threshold) const;
  bool isGoodEnoughUpLinkBW(uint32_t kbps) const;
  bool isOffline() const;

  size_t sampleCount() const { return up_.size(); }
  size_t bandwidthCount() const { return bwe_.size(); }

 private:
  static uint32_t weighted(const std::deque<uint32_t>& w);
  static bool poor(const std::deque<uint32_t>& w, uint32_t threshold, int moreThan);

  LinkQosKind kind_;
  std::deque<uint32_t> up_, down_, rtt_;
  std::deque<uint64_t> time_;
  std::deque<uint32_t> bwe_;
  uint64_t lastBweTime_ = 0;
  uint32_t maxBitRate_ = 0;
};

namespace communication {
class MediaLinkQos : public BasicMediaLinkQos {
 public:
  MediaLinkQos() : BasicMediaLinkQos(LinkQosKind::kCommunication) {}
};
}  // namespace communication

namespace broadcasting {
class MediaLinkQos : public BasicMediaLinkQos {
 public:
  MediaLinkQos() : BasicMediaLinkQos(LinkQosKind::kBroadcasting) {}
};
}  // namespace broadcasting

}  // namespace netob
}  // namespace rtc
}  // namespace tavix
