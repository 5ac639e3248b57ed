// The coding module's receive side fed a stream of headers and payloads of
// every registered kind (L16, G.722, Opus, low-bit-rate, AAC, comfort noise,
// RED), with jumps of sequence number and timestamp, SSRC changes, replays,
// NACK and the bandwidth extension, pulling 10 ms blocks in between.
//
// Input: one setup byte, then operations until the input ends:
//   0 frame: payload-type choice, u16 sequence step, u32 timestamp step, chunk
//   1 frame with a full header: as 0, then a u32 SSRC
//   2 playout: rate choice
//   3 control: choice and a u32 argument
#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "fuzz/fuzz_input.h"
#include "modules/audio_coding/main/acm2/acm_codec_database.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

using kolvane::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavixRTC;
  FuzzInput in(data, size);
  SimulatedClock clock(1000000);
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(&config, 1, &clock));

  std::vector<uint8_t> payload_types;
  for (int i = 0; i < acm2::ACMCodecDB::kNumCodecs; ++i) {
    CodecInst codec = acm2::ACMCodecDB::database_[i];
    if (codec.pltype < 0) continue;
    if (acm->RegisterReceiveCodec(codec) == 0) payload_types.push_back(uint8_t(codec.pltype));
  }
  payload_types.push_back(0);  // never registered

  const uint8_t setup = in.Read<uint8_t>();
  if (setup & 1) acm->SetRecapFunctionEnable(true);
  if (setup & 2) acm->EnableNack(1 + setup % 100);
  if (setup & 4) acm->SetBweEnable(true);
  if (setup & 8) acm->SetInitialPlayoutDelay(20 * (setup >> 4));

  uint16_t seq = 0;
  uint32_t ts = 0;
  AudioFrame frame;
  static const int kRates[] = {-1, 8000, 16000, 32000, 44100, 48000, 22050};
  for (int ops = 0; !in.empty() && ops < 4000; ++ops) {
    const uint8_t op = in.Read<uint8_t>() % 4;
    if (op == 0 || op == 1) {
      const uint8_t pt = payload_types[in.Read<uint8_t>() % payload_types.size()];
      seq = static_cast<uint16_t>(seq + in.Read<uint16_t>());
      ts += in.Read<uint32_t>();
      const std::vector<uint8_t> payload = in.ReadChunk();
      const uint8_t* bytes = payload.empty() ? nullptr : payload.data();
      if (op == 0) {
        acm->IncomingPayload(bytes, static_cast<int32_t>(payload.size()), pt, ts, seq);
      } else {
        TavixRtcRTPHeader header;
        header.header.payloadType = pt;
        header.header.sequenceNumber = seq;
        header.header.timestamp = ts;
        header.header.ssrc = in.Read<uint32_t>();
        acm->IncomingPacket(bytes, static_cast<int32_t>(payload.size()), header);
      }
    } else if (op == 2) {
      clock.AdvanceTimeMilliseconds(10);
      const int rate = kRates[in.Read<uint8_t>() % 7];
      if (acm->PlayoutData10Ms(rate, &frame) == 0) {
        if (frame.SampleCount() > AudioFrame::kMaxFrameSamples) kolvane::fuzz::Fail("frame size");
        if (rate > 0 && frame.length_per_channel_ != rate / 100) kolvane::fuzz::Fail("frame rate");
      }
    } else {
      const uint8_t choice = in.Read<uint8_t>() % 8;
      const uint32_t arg = in.Read<uint32_t>();
      switch (choice) {
        case 0:
          acm->StartRecapPlaying();
          break;
        case 1:
          acm->StopRecapPlaying();
          break;
        case 2: {
          std::vector<uint8_t> map(4 * 100 + 16);
          acm->PullRecapArray(map.data());
          break;
        }
        case 3:
          acm->GetNackList(static_cast<int>(arg % 400) - 20);
          break;
        case 4: {
          ACMNetworkStatistics stats;
          acm->NetworkStatistics(&stats);
          break;
        }
        case 5:
          acm->SetMinimumPlayoutDelay(static_cast<int>(arg % 12000));
          break;
        case 6:
          parameters.SetValue("che.audio.mute.speakerphone", (arg & 1) != 0);
          break;
        default:
          acm->SetPlayoutMode(static_cast<AudioPlayoutMode>(arg % 4));
          break;
      }
    }
  }
  return 0;
}
