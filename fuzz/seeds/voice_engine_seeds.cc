// Seeds of the receive-path target: packets the engine's own send path made
// from a tone (L16, Opus, G.722 one and three frames a packet, interleaved,
// redundant), for two users, with playout pulls between, for the test mixer
// and for the mixing library's output mixer.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "voice_engine/tests/raw_packet_driver.h"
#include "voice_engine/tests/recording_transport.h"

namespace {

struct SendSetup {
  const char* name;
  const char* codec;
  int rate;
  int frames;
  int interleave;
  bool red;
};

std::vector<TavixRTC::test::RecordingTransport::Packet> SendTone(const SendSetup& s) {
  TavixRTC::VoiceEngineServiceTable::Set(TavixRTC::VoiceEngineServices());
  TavixRTC::Config config;
  kolvane::test::FakeAudioDevice device;
  std::vector<int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 330 * i / 16000.0));
  device.SetMicrophoneSignal(tone, 16000, 1);
  TavixRTC::test::PathEngine engine(&config, &device);
  TavixRTC::test::RecordingTransport transport;
  engine.lifecycle().Init();
  engine.SetSendCodec(s.codec, s.rate);
  engine.send_path().SetMultiFrameInterleave(s.frames, s.interleave);
  if (s.red) engine.shared().coding_module()->SetREDStatus(true);
  engine.lifecycle().RegisterChETransport(transport);
  for (int i = 0; i < 24; ++i) device.CaptureTick(true);
  engine.lifecycle().DeRegisterChETransport();
  return transport.packets;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(voice_engine) {
  const SendSetup setups[] = {
      {"l16", "L16", 16000, 1, 0, false},     {"opus", "OPUS", 16000, 1, 0, false},
      {"opus_3x1", "OPUS", 16000, 3, 1, false}, {"g722_3", "G722", 16000, 3, 0, false},
      {"opus_red", "OPUS", 16000, 1, 0, true},
  };
  for (const SendSetup& s : setups) {
    const auto packets = SendTone(s);
    for (bool library : {false, true}) {
      TavixRTC::test::RawPacketInputWriter input(library);
      uint16_t sequence = 0;
      for (const auto& p : packets) {
        input.Packet(1 + sequence % 2, static_cast<uint8_t>(p.payload_type), p.timestamp, sequence, p.bytes);
        ++sequence;
        input.Pull(10, 1, 1);
      }
      kolvane::fuzz::WriteSeed("received_raw_packet_fuzzer", std::string(s.name) + (library ? "_library" : "_test"),
                               input.bytes());
    }
  }
}
