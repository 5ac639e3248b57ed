// Steers the local video encoder's target bitrate in live broadcasting from
// the media server's reports on the video this client sends: up in 10 %
// steps while the link is clean, down to about what the server sees when it
// is bad. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/protocol/report_messages.h"
#include "sdk/rtc/call_base/packet_observer_filter.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {
class CallContext;
class CallManager;
}  // namespace rtc

namespace pacing {

class BitrateController : public sigslot::has_slots<sigslot::thread::st>,
                          public rtc::VideoPacketFilter,
                          public rtc::ICallComponent {
 public:
  explicit BitrateController(rtc::CallContext& call);
  ~BitrateController() override;
  BitrateController(const BitrateController&) = delete;
  BitrateController& operator=(const BitrateController&) = delete;

  void onVideoStat(int linkId, const rtc::protocol::PPresenterReport& report);
  void setTargetBitrate(int bitrate);
  int onFilterVideoPacket(rtc::video_packet_t&) override { return 0; }

  int maxBitrate() const { return max_; }
  int targetBitrate() const { return target_; }

 private:
  void apply(int bitrate);

  rtc::CallContext& call_;
  int32_t max_ = 1000000;
  int32_t target_ = 1000000;
};

}  // namespace pacing

namespace rtc {
// For the component factory's createBitrateController.
std::unique_ptr<ICallComponent> makeBitrateController(CallManager& manager);
}  // namespace rtc
}  // namespace tavix
