// The network view: the packet sinks go to the base part's registrations;
// received packets go to the receive path.
#pragma once

#include "voice_engine/include/che_network.h"

namespace TavixRTC {

class ChEBaseImpl;

class ChENetworkImpl : public ChENetwork {
 public:
  int RegisterExternalTransport(Transport& transport) override;
  int DeRegisterExternalTransport() override;
  int RegisterChETransport(ChETransport& transport) override;
  int DeRegisterChETransport() override;
  int ReceivedRTPPacket(const void* data, unsigned int length) override;
  int ReceivedRTCPPacket(const void* data, unsigned int length) override;
  int ReceivedRawPacket(unsigned int uid, const unsigned char* data, unsigned short length, int payload_type,
                        unsigned int timestamp, unsigned short sequence_number) override;

 protected:
  explicit ChENetworkImpl(ChEBaseImpl* base);
  ~ChENetworkImpl() override;

 private:
  ChEBaseImpl* const base_;
};

}  // namespace TavixRTC
