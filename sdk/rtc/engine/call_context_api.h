// What the engine's API tasks call on the call context, and the factories
// through which the layers above the engine hand it their objects: the call
// layer registers the maker of the call context, the reporting layer the
// maker of the report service. Without a registered maker the engine runs
// without that object (its tasks report -7).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/protocol/commands.h"
#include "sdk/rtc/call_base/video_commands.h"
#include "sdk/rtc/engine/call_context_interface.h"

namespace tavix {
namespace rtc {

class RtcContext;

// The call context as the engine's tasks, the packet encryption and the
// recording service use it. Engine thread only, except the time readings,
// which receive threads take.
class IEngineCallContext : public ICallContext {
 public:
  virtual RtcContext& rtcContext() = 0;

  // The call and echo-test operations; their checks and codes are the call
  // context's own.
  virtual int startCall(protocol::CmdJoinChannel& cmd) = 0;
  virtual int stopCall() = 0;
  virtual int startEchoTest() = 0;
  virtual int stopEchoTest() = 0;
  virtual void setSeiInfo(const protocol::CmdSeiLayout& layout) = 0;
  virtual int setVideoProfileEx(protocol::CmdSetVideoProfileEx& cmd) = 0;

  // The call manager of the current call: false when there is none.
  virtual bool hasCallManager() = 0;
  virtual int sendStreamMessage(uint16_t streamId, uint32_t sequence, std::string payload) = 0;
  // The call reporter behind the call manager: false when there is none.
  virtual bool hasCallReporter() = 0;
  virtual int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) = 0;
  virtual int sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd) = 0;
  // One rating report item for the call id.
  virtual int sendCallRating(const std::string& callId, int rating, const std::string& description) = 0;

  // The media-engine bridge: false when the call context has none.
  virtual bool hasMediaEngine() = 0;
  virtual int startVideoRenderer(uint32_t uid) = 0;

  // The service's clock in ms as the channel-lookup answer gave it, and the
  // steady ms at which that answer came (both 0 until the first answer).
  virtual uint64_t serverTimeMs() const = 0;
  virtual uint64_t serverTimeLocalMs() const = 0;
  // The service's clock at steady |localMs|, both halves from one answer
  // (receive threads ask while an answer on the engine thread replaces them).
  virtual uint64_t serverTimeAt(uint64_t localMs) const { return serverTimeMs() + localMs - serverTimeLocalMs(); }
};

// The report service of the engine context.
class IReportService {
 public:
  virtual ~IReportService() {}
  // Sends one serialised report, kept for resending until acknowledged;
  // 0 or a negative code.
  virtual int sendReport(const void* data, size_t length, int level, int retries) = 0;
  // Bytes sent so far, the share of reports acknowledged (per cent), the
  // longest name resolution in ms (-1 when none finished); printStats logs them.
  virtual uint32_t sentBytes() const { return 0; }
  virtual int ackedPercent() const { return 0; }
  virtual int maxDnsParseTime() const { return -1; }
  virtual void printStats() const {}
};

using CallContextFactory = IEngineCallContext* (*)(RtcContext& context, const std::string& configDir);
using ReportServiceFactory = IReportService* (*)(RtcContext& context);

// Process-wide; set before engines start (null removes the maker).
void setCallContextFactory(CallContextFactory factory);
CallContextFactory callContextFactory();
void setReportServiceFactory(ReportServiceFactory factory);
ReportServiceFactory reportServiceFactory();

}  // namespace rtc
}  // namespace tavix
