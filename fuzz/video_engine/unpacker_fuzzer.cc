// Mutated RTP and RTCP packets with random packet records into the unpacker in
// both modes: standard (header parser, RED/ULPFEC, RTX, RTP receiver) and the
// own-video mode (per-user FEC decoders, back channel).
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "video_engine/vie_unpacker.h"

namespace {

using TavixRTC::ViEUnpacker;

class NullReceiver : public TavixRTC::ViEUnpackerReceiver {
 public:
  int32_t OnReceivePayload(uint32_t, const uint8_t* payload, uint32_t length,
                           const TavixRTC::TavixRtcRTPHeader*, int) override {
    // Touch every byte handed on: a length past the packet shows under ASan.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += payload[i];
    return static_cast<int32_t>(sum & 1);
  }
  void RegisterDecoderBcManager(uint32_t, TavixRTC::BcManager*) override {}
  int32_t OnInitializeDecoder(int32_t, int8_t, const char*, int, uint8_t, uint32_t) override {
    return 0;
  }
};

TavixRTC::VideoCodec Codec(const char* name, uint8_t payload_type) {
  TavixRTC::VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  std::strncpy(codec.plName, name, sizeof(codec.plName) - 1);
  codec.plType = payload_type;
  return codec;
}

struct Harness {
  Harness() : bc(nullptr, 1), standard(1, nullptr), own(2, &bc), rtp(Make()) {
    for (ViEUnpacker* u : {&standard, &own}) {
      u->RegisterReceiver(&receiver);
      u->SetReceiveCodec(Codec("VP8", 100));
      u->SetReceiveCodec(Codec("H264", 107));
      u->SetReceiveCodec(Codec("ulpfec", 117));
      u->SetReceiveCodec(Codec("red", 116));
      u->SetRtpRtcpModule(rtp.get());
      u->StartReceive();
    }
  }
  static TavixRTC::RtpRtcp* Make() {
    TavixRTC::RtpRtcp::Configuration c;
    return TavixRTC::RtpRtcp::CreateRtpRtcp(c);
  }
  NullReceiver receiver;
  TavixRTC::BcManager bc;
  ViEUnpacker standard;
  ViEUnpacker own;
  std::unique_ptr<TavixRTC::RtpRtcp> rtp;
};

// Stands in for a receive coding module: the unpacker only asks whether one is given.
TavixRTC::VideoCodingModule* const kSomeModule =
    reinterpret_cast<TavixRTC::VideoCodingModule*>(static_cast<uintptr_t>(0x1000));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  kolvane::fuzz::FuzzInput in(data, size);
  const bool own_mode = in.ReadBool();
  g_tv_fec = own_mode ? 1 : 0;
  ViEUnpacker& unpacker = own_mode ? harness->own : harness->standard;
  for (int i = 0; i < 16 && !in.empty(); ++i) {
    const uint8_t kind = in.Read<uint8_t>();
    const uint32_t uid = 1 + in.ReadRange(0, 3);  // a few users: decoders have threads
    ViEUnpacker::PacketInfo info;
    info.frameNumber = in.Read<uint32_t>();
    info.packetIndex = in.Read<uint8_t>();
    info.frameKind = static_cast<int>(in.ReadRange(0, 2));
    info.streamType = static_cast<int>(in.ReadRange(0, 1));
    info.senderVersion = static_cast<int>(in.ReadRange(0, 12));
    std::vector<uint8_t> packet = in.ReadChunk();
    if (packet.empty()) continue;
    switch (kind % 4) {
      case 0:
      case 1:
        unpacker.ReceivedRTPPacket(uid, packet.data(), static_cast<int>(packet.size()), 1000,
                                   (kind & 4) ? kSomeModule : nullptr, info.streamType, &info);
        break;
      case 2:
        unpacker.ReceivedRTCPPacket(uid, packet.data(), static_cast<int>(packet.size()),
                                    info.streamType);
        break;
      default:
        unpacker.HandleStreamTypeChange(uid, info.streamType);
        unpacker.RequestRemoteKeyFrame(uid);
        break;
    }
  }
  g_tv_fec = 0;
  return 0;
}
