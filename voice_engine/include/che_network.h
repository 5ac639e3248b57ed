// The voice engine's network view: the packet sinks the media engine layer
// registers and the packets it hands in. Virtual operations are in the order
// the media engine layer calls them by; do not reorder them.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"  // Transport
#include "voice_engine/include/audio_engine.h"
#include "voice_engine/include/che_transport.h"

namespace TavixRTC {

class ChENetwork {
 public:
  static ChENetwork* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int RegisterExternalTransport(Transport& transport) = 0;
  virtual int DeRegisterExternalTransport() = 0;
  virtual int RegisterChETransport(ChETransport& transport) = 0;
  virtual int DeRegisterChETransport() = 0;
  virtual int ReceivedRTPPacket(const void* data, unsigned int length) = 0;
  virtual int ReceivedRTCPPacket(const void* data, unsigned int length) = 0;
  // One audio packet of remote user |uid| (3-byte header and body).
  virtual int ReceivedRawPacket(unsigned int uid, const unsigned char* data, unsigned short length,
                                int payload_type, unsigned int timestamp, unsigned short sequence_number) = 0;

 protected:
  virtual ~ChENetwork() {}
};

}  // namespace TavixRTC
