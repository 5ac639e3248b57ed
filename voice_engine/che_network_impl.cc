#include "voice_engine/che_network_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/che_base_impl.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

ChENetworkImpl::ChENetworkImpl(ChEBaseImpl* base) : base_(base) {
  Trace::Add(kTraceMemory, kTraceVoice, base_->trace_id(), "ChENetworkImpl() - ctor");
}

ChENetworkImpl::~ChENetworkImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, base_->trace_id(), "~ChENetworkImpl() - dtor");
}

int ChENetworkImpl::RegisterExternalTransport(Transport& transport) {
  return base_->RegisterExternalTransport(transport);
}
int ChENetworkImpl::DeRegisterExternalTransport() { return base_->DeRegisterExternalTransport(); }
int ChENetworkImpl::RegisterChETransport(ChETransport& transport) { return base_->RegisterChETransport(transport); }
int ChENetworkImpl::DeRegisterChETransport() { return base_->DeRegisterChETransport(); }

// Nothing in this system sends the engine RTP or RTCP.
int ChENetworkImpl::ReceivedRTPPacket(const void*, unsigned int) { return -1; }
int ChENetworkImpl::ReceivedRTCPPacket(const void*, unsigned int) { return -1; }

// Until the receive path is attached, received packets are refused.
int ChENetworkImpl::ReceivedRawPacket(unsigned int, const unsigned char*, unsigned short, int, unsigned int,
                                      unsigned short) {
  base_->SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "ReceivedRawPacket");
  return -1;
}

}  // namespace TavixRTC
