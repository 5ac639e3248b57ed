// Seeds of the audio engine wrapper's parameter target (key byte, mode byte,
// value) and of the streaming report target.
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace {

// Builds byte strings and writes each as a named seed for one of two targets. A parameter seed is
// the key byte, the mode byte and the value with no length or terminator: Param(12, 0, "true")
// gives six bytes, 12, 0 and the four letters. Report seeds are plain text with nothing in front.
std::vector<uint8_t> Param(uint8_t key, uint8_t mode, const std::string& value) {
  std::vector<uint8_t> b = {key, mode};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

KOLVANE_FUZZ_SEEDS(audio_engine) {
  using kolvane::fuzz::WriteSeed;
  WriteSeed("audio_parameter_fuzzer", "mute_true", Param(12, 0, "true"));
  WriteSeed("audio_parameter_fuzzer", "volume_indication", Param(55, 0, R"({"interval":200,"smooth":3})"));
  WriteSeed("audio_parameter_fuzzer", "file_as_playout",
            Param(56, 0, R"({"filePath":"m.mp3","cycle":2,"loopback":true,"replace":false})"));
  WriteSeed("audio_parameter_fuzzer", "raw_format", Param(58, 0, R"({"sampleRate":16000,"samplesPerCall":160})"));
  WriteSeed("audio_parameter_fuzzer", "network_jitter",
            Param(61, 0, R"({"audioJitter":40,"videoJitter":90,"uid":7,"videoReceived":true})"));
  WriteSeed("audio_parameter_fuzzer", "codec_name", Param(44, 1, "ZUBE"));
  WriteSeed("audio_parameter_fuzzer", "device_id", Param(21, 1, "out"));
  // Here the value names its own keys, three in one object, unlike the seeds above, which each
  // pair one key byte with one value.
  WriteSeed("audio_parameter_fuzzer", "object",
            Param(0, 2, R"({"che.dovn_mode":true,"che.audio.codec.bitrate":30000,"che.audio.frame.number":3})"));
  // 162 bytes in all: key, mode and 160 equal payload bytes.
  std::vector<uint8_t> packet = Param(5, 3, std::string(160, '\x55'));
  WriteSeed("audio_parameter_fuzzer", "packet", packet);
  // The count matches the four rows, which vary the rendered figure and include a 0 x 0 video and
  // a uid of 0.
  WriteSeed("streaming_report_fuzzer", "four_users",
            Text(" users: 4\n"
                 " size 640 x 360 rendered 40 high 1 vedio 640 x 360 uid 1 connected 1 \n"
                 " size 320 x 180 rendered 2 high 0 vedio 640 x 360 uid 2 connected 1 \n"
                 " size 640 x 360 rendered 60 high 1 vedio 0 x 0 uid 3 connected 1 \n"
                 " size 640 x 360 rendered 10 high 1 vedio 640 x 360 uid 0 connected 1 \n"
                 " bpscfg 400000 fpscfg 15 sizecfg 640 x 360 \n"));
  // The count says 900 but only one row follows, and the closing bpscfg line is absent.
  WriteSeed("streaming_report_fuzzer", "claims_more", Text(" users: 900\n size 1 x 1 rendered 1 high 1 vedio 1 x 1 uid 1 connected 1 \n"));
}
