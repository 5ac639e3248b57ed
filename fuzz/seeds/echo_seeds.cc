// Seeds of echo_fuzzer in its own input layout (EchoDrive::Encode): half a
// second of the test rooms (echo alone, a long bulk delay, double talk with
// 16 kHz speech fed at 8 kHz), full-scale squares against DC at 48 kHz with
// drift, clicks against noise on a stereo far end at 32 kHz, and the mobile
// controller on noise.
#include <cstdio>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "modules/audio_processing/tests/echo_drive.h"
#include "modules/audio_processing/tests/echo_room_signals.h"
#include "modules/audio_processing/tests/seed_speech.h"

namespace {

using kolvane::test::EchoDrive;
using kolvane::test::EchoScenario;

// |blocks| 10 ms blocks of a room's far end and microphone from |from_s| on,
// at |rate_index|'s rate, whatever the room's own rate.
EchoScenario FromRoom(const kolvane::test::EchoRoom& room, int rate_index, double from_s,
                      int blocks, int delay_ms) {
  static const int kRates[4] = {8000, 16000, 32000, 48000};
  EchoScenario s;
  s.rate_index = rate_index;
  s.blocks = blocks;
  s.far_kind = s.near_kind = 0;
  s.delay_ms = delay_ms;
  const size_t from = size_t(from_s * room.spec.rate);
  const size_t count = size_t(kRates[rate_index] / 100) * size_t(blocks);
  s.far.assign(room.far.begin() + long(from), room.far.begin() + long(from + count));
  s.near.assign(room.mic.begin() + long(from), room.mic.begin() + long(from + count));
  return s;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(echo) {
  const char* kTarget = "echo_fuzzer";
  if (kolvane::test::FindSeedSpeech()) {
    const auto echo = kolvane::test::MakeEchoRoomSignals(kolvane::test::RoomAt(16000, 2, 200, 120));
    const auto late = kolvane::test::MakeEchoRoomSignals(kolvane::test::RoomAt(16000, 2, 300, 480));
    kolvane::test::RoomSpec talk = kolvane::test::RoomAt(16000, 2, 100, 0);
    talk.near_from_s = 0;
    const auto both = kolvane::test::MakeEchoRoomSignals(talk);
    if (echo.missing.empty() && late.missing.empty() && both.missing.empty()) {
      kolvane::fuzz::WriteSeed(kTarget, "room_16k_echo", EchoDrive::Encode(FromRoom(echo, 1, 0.5, 50, 120)));
      kolvane::fuzz::WriteSeed(kTarget, "room_16k_long_delay",
                               EchoDrive::Encode(FromRoom(late, 1, 0.6, 50, 480)));
      kolvane::fuzz::WriteSeed(kTarget, "room_8k_double_talk_16k_speech",
                               EchoDrive::Encode(FromRoom(both, 0, 0.5, 50, 0)));
    }
  } else {
    std::fprintf(stderr, "%s: no speech found, room seeds not written\n", kTarget);
  }

  EchoScenario squares;
  squares.rate_index = 3;
  squares.routing = 3;
  squares.drift = true;
  squares.drift_samples = 3;
  squares.mode = 8;
  squares.blocks = 300;
  squares.far_kind = 1;
  squares.near_kind = 2;
  squares.delay_ms = 900;
  kolvane::fuzz::WriteSeed(kTarget, "squares_dc_48k", EchoDrive::Encode(squares));

  EchoScenario clicks;
  clicks.rate_index = 2;
  clicks.far_channels = 2;
  clicks.routing = 0;
  clicks.auto_delay = true;
  clicks.mode = 12;
  clicks.blocks = 300;
  clicks.far_kind = 3;
  clicks.near_kind = 4;
  clicks.delay_ms = -100;
  kolvane::fuzz::WriteSeed(kTarget, "clicks_noise_32k", EchoDrive::Encode(clicks));

  EchoScenario mobile;
  mobile.mobile = true;
  mobile.blocks = 200;
  kolvane::fuzz::WriteSeed(kTarget, "mobile_noise_16k", EchoDrive::Encode(mobile));
}
