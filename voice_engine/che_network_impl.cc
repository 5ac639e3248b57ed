#include "voice_engine/che_network_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/che_base_impl.h"

namespace TavixRTC {

ChENetworkImpl::ChENetworkImpl(ChEBaseImpl* base) : base_(base) {
  Trace::Add(kTraceMemory, kTraceVoice, base_->trace_id(), "ChENetworkImpl() - ctor");
}

ChENetworkImpl::~ChENetworkImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, base_->trace_id(), "~ChENetworkImpl() - dtor");
}

int ChENetworkImpl::RegisterExternalTransport(Transport& transport) {
  Trace::Add(kTraceApiCall, kTraceVoice, base_->trace_id(), "SetExternalTransport(transport=0x%p)",
             static_cast<void*>(&transport));
  return base_->RegisterExternalTransport(transport);
}
int ChENetworkImpl::DeRegisterExternalTransport() {
  Trace::Add(kTraceApiCall, kTraceVoice, base_->trace_id(), "DeRegisterExternalTransport()");
  return base_->DeRegisterExternalTransport();
}
int ChENetworkImpl::RegisterChETransport(ChETransport& transport) { return base_->RegisterChETransport(transport); }
int ChENetworkImpl::DeRegisterChETransport() { return base_->DeRegisterChETransport(); }

int ChENetworkImpl::ReceivedRTPPacket(const void* data, unsigned int length) {
  return base_->receive_path().ReceivedRTPPacket(data, length);
}

int ChENetworkImpl::ReceivedRTCPPacket(const void* data, unsigned int length) {
  return base_->receive_path().ReceivedRTCPPacket(data, length);
}

int ChENetworkImpl::ReceivedRawPacket(unsigned int uid, const unsigned char* data, unsigned short length,
                                      int payload_type, unsigned int timestamp, unsigned short sequence_number) {
  return base_->receive_path().ReceivedRawPacket(uid, data, length, payload_type, timestamp, sequence_number);
}

}  // namespace TavixRTC
