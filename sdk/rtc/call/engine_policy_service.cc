#include "sdk/rtc/call/engine_policy_service.h"

#include "sdk/rtc/call/engine_call_context.h"

namespace tavix {
namespace rtc {

EnginePolicyService::EnginePolicyService(RtcContext& context, const ReportSettings& settings)
    : context_(context), settings_(settings) {
  startTimer_ = context_.createTimer([this] { start(); }, 1);
}

EnginePolicyService::~EnginePolicyService() {
  // The service's requests and timer call back into it: it goes first.
  service_.reset();
  startTimer_.reset();
}

void EnginePolicyService::start() {
  // Freed in its own callback, which the timers allow; nothing of this
  // object is touched through the timer afterwards.
  startTimer_.reset();
  if (!service_) service_ = std::make_unique<PolicyService>(context_, local_, settings_);
}

std::unique_ptr<IPolicyService> EngineComponentFactory::createPolicyService(CallContext&) {
  return std::make_unique<EnginePolicyService>(context_, engineReportSettings(context_));
}

}  // namespace rtc
}  // namespace tavix
