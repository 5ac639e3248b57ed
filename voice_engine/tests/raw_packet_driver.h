// Drives an initialised engine's receive path with packets made from bytes:
// users 1-3, any payload type (the codec table's types, or any byte), any
// timestamp and sequence number, bodies of 0-2100 bytes, and playout pulls
// in any device format between them. Shared by the fuzz target and its
// seeded twin test; the input layout is also what the seed writer writes.
//
//   u8 mixer (bit 0: the mixing library's output mixer, else the test mixer)
//   then steps: u32 kind (mod 4; 3 is a pull)
//     packet: u32 uid (1-3), u8 pick, u8 type (pick bit 0: table type index),
//             u32 timestamp, u16 sequence, u32 length (0-2100), bytes
//     pull:   u32 ms to advance (0-100), u32 rate index, u32 channels (1-2)
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/fake_audio_device.h"
#include "voice_engine/mixing/services_registrar.h"
#include "voice_engine/tests/path_engine.h"
#include "voice_engine/tests/test_mixer.h"

namespace TavixRTC {
namespace test {

constexpr uint8_t kRawPacketTypes[] = {9, 13, 82, 83, 84, 85, 86, 87, 98, 99, 107, 108, 109, 119, 120,
                                       121, 122, 127, 74, 75, 77, 78, 79, 82 | 0x80, 120 | 0x80};
constexpr uint32_t kRawPacketRates[] = {8000, 16000, 32000, 44100, 48000};
constexpr uint32_t kMaxRawPacketBytes = 2100;

// Null when every step kept the invariants, else what broke.
inline const char* DriveReceivedRawPackets(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  SimulatedClock clock(int64_t(1) << 32);
  if (in.ReadBool()) {
    RegisterVoiceMixingServices();
  } else {
    TestMixer::Install(&clock);
  }
  Config config;
  kolvane::test::FakeAudioDevice device;
  const char* failure = nullptr;
  {
    PathEngine engine(&config, &device, &clock);
    TestMixer::Uninstall();
    if (engine.lifecycle().Init() != 0) return "the engine did not initialise";
    for (int step = 0; step < 300 && !in.empty() && failure == nullptr; ++step) {
      if (in.ReadRange(0, 3) < 3) {
        const uint32_t uid = in.ReadRange(1, 3);
        const bool pick = in.ReadBool();
        const uint8_t raw_type = in.Read<uint8_t>();
        const int type = pick ? kRawPacketTypes[raw_type % sizeof(kRawPacketTypes)] : raw_type;
        const uint32_t timestamp = in.Read<uint32_t>();
        const uint16_t sequence = in.Read<uint16_t>();
        // Exactly the bytes given, so a read past them is seen by the sanitizer.
        const std::vector<uint8_t> packet = in.ReadBytes(in.ReadRange(0, kMaxRawPacketBytes));
        const int r = engine.receive().ReceivedRawPacket(uid, packet.empty() ? nullptr : packet.data(),
                                                         static_cast<uint16_t>(packet.size()), type, timestamp,
                                                         sequence);
        if (r < -1 || r > 1) failure = "ReceivedRawPacket gave a result other than -1, 0 or 1";
        if (packet.size() <= 2 && r != -1) failure = "a packet of two bytes or fewer was taken";
      } else {
        clock.AdvanceTimeMilliseconds(in.ReadRange(0, 100));
        const uint32_t rate = kRawPacketRates[in.ReadRange(0, 4)];
        const uint8_t channels = static_cast<uint8_t>(in.ReadRange(1, 2));
        const uint32_t per_channel = rate / 100;
        std::vector<int16_t> buffer(per_channel * channels + 16, 0x5a5a);
        uint32_t out = 0;
        engine.NeedMorePlayData(per_channel, static_cast<uint8_t>(2 * channels), channels, rate, buffer.data(), out);
        if (out > per_channel) failure = "more samples reported than asked for";
        for (size_t i = per_channel * channels; i < buffer.size(); ++i) {
          if (buffer[i] != 0x5a5a) failure = "wrote past the device buffer";
        }
      }
    }
  }
  VoiceEngineServiceTable::Set(VoiceEngineServices());
  return failure;
}

// The input layout above, for seeds.
class RawPacketInputWriter {
 public:
  explicit RawPacketInputWriter(bool library_mixer) { writer_.Write<uint8_t>(library_mixer ? 1 : 0); }
  RawPacketInputWriter& Packet(uint32_t uid, uint8_t type, uint32_t timestamp, uint16_t sequence,
                               const std::vector<uint8_t>& bytes) {
    writer_.Write<uint32_t>(0).Write<uint32_t>(uid - 1).Write<uint8_t>(0).Write<uint8_t>(type);
    writer_.Write<uint32_t>(timestamp).Write<uint16_t>(sequence);
    writer_.Write<uint32_t>(static_cast<uint32_t>(bytes.size())).Raw(bytes);
    return *this;
  }
  RawPacketInputWriter& Pull(uint32_t ms, uint32_t rate_index, uint32_t channels) {
    writer_.Write<uint32_t>(3).Write<uint32_t>(ms).Write<uint32_t>(rate_index).Write<uint32_t>(channels - 1);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return writer_.bytes(); }

 private:
  kolvane::fuzz::FuzzInputWriter writer_;
};

}  // namespace test
}  // namespace TavixRTC
