#include "sdk/rtc/call/presenter_bitrate_controller.h"

#include <algorithm>

#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"

namespace tavix {
namespace pacing {

BitrateController::BitrateController(rtc::CallContext& call) : call_(call) {
  call_.signals().presenterStat.connect(this, &BitrateController::onVideoStat);
  rtc::VideoNetOptions options;
  if (call_.getVideoProfileOptions(options)) max_ = target_ = options.bitrate;
}

BitrateController::~BitrateController() { disconnect_all(); }

void BitrateController::onVideoStat(int, const rtc::protocol::PPresenterReport& report) {
  if (report.stats.empty()) return;
  const rtc::protocol::video_stat& last = report.stats.back();
  const int level = last.loss;
  int32_t next;
  if (level <= 4) {
    if (target_ >= static_cast<int32_t>(max_ * 0.95)) return;
    next = static_cast<int32_t>(std::min<int32_t>(last.rateA, target_) * 1.1);
    if (next <= target_ + 20) return;
  } else if (level < 15) {
    return;
  } else {
    next = static_cast<int32_t>(std::min<int32_t>(last.rateB, target_) * 1.05);
    // A bad report lowers the target or leaves it; it never raises it.
    if (next >= target_) return;
  }
  apply(next);
}

void BitrateController::setTargetBitrate(int bitrate) {
  max_ = bitrate;
  apply(bitrate);
}

void BitrateController::apply(int bitrate) {
  if (rtc::MediaEngine* engine = call_.mediaEngine()) {
    rtc::VideoNetOptions options;
    options.bitrate = bitrate;
    engine->setVideoNetOptions(options);
  }
  target_ = bitrate;
}

}  // namespace pacing

namespace rtc {
std::unique_ptr<ICallComponent> makeBitrateController(CallManager& manager) {
  return std::make_unique<pacing::BitrateController>(manager.context());
}
}  // namespace rtc
}  // namespace tavix
