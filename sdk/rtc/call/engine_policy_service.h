// The engine's policy service: the call context's IPolicyService, holding a
// PolicyService on the reporting context face over the engine context. It is
// made with the call context (on the engine thread, once the engine's
// services run) and goes with it, before the event loop ends.
#pragma once

#include <memory>

#include "sdk/commons/io_engine.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/engine_report_service.h"
#include "sdk/rtc/engine/rtc_context.h"
#include "sdk/rtc/report/policy_service.h"
#include "sdk/rtc/report/report_settings.h"

namespace tavix {
namespace rtc {

class EnginePolicyService : public IPolicyService {
 public:
  EnginePolicyService(RtcContext& context, const ReportSettings& settings);
  ~EnginePolicyService() override;

  // A configuration file read by the call context wins over every policy: it
  // is marked while the call context is still being built, so the service
  // starts on the loop's next turn, knowing it, and never applies one then.
  void setConfiguredLocally(bool local) override { local_ = local; }

  // Null until the first loop turn after construction.
  PolicyService* service() { return service_.get(); }

 private:
  void start();

  EngineReportContext context_;
  ReportSettings settings_;
  bool local_ = false;
  std::unique_ptr<commons::timer_base> startTimer_;
  std::unique_ptr<PolicyService> service_;
};

}  // namespace rtc
}  // namespace tavix
