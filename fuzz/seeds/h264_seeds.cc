// Seeds of the H.264 decoder and conversion targets, from libx264 streams:
// baseline with CAVLC, high with CABAC, B-frames and several references,
// and a sliced stream.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "modules/video_coding/tests/real_streams.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kolvane::fuzz::FuzzInputWriter;

// Start-code units to 4-byte lengths, as the platform's sessions write them.
Bytes ToLengthPrefixed(const Bytes& annexb) {
  Bytes out;
  size_t i = 0, start = 0;
  bool open = false;
  // Appends [start, end) behind its big-endian length. Until a first start code sets open it does
  // nothing, so leading bytes are dropped and input without a start code gives an empty result.
  auto close = [&](size_t end) {
    if (!open) return;
    uint32_t n = static_cast<uint32_t>(end - start);
    const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), annexb.begin() + start, annexb.begin() + end);
  };
  while (i + 3 <= annexb.size()) {
    if (annexb[i] == 0 && annexb[i + 1] == 0 && annexb[i + 2] == 1) {
      // One zero before 00 00 01 counts as part of a 4-byte start code, not of the unit. 00 00 00
      // 01 67 42 00 00 01 68 becomes 00 00 00 02 67 42 00 00 00 01 68. Right after a start code
      // the previous byte is 01, so end cannot fall below start.
      size_t end = i > 0 && annexb[i - 1] == 0 ? i - 1 : i;
      close(end);
      start = i + 3;
      open = true;
      i += 3;
    } else {
      ++i;
    }
  }
  // The last unit has no start code after it, so the end of the input closes it.
  close(annexb.size());
  return out;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(h264) {
  struct Stream {
    const char* name;
    h264_test::EncoderSettings settings;
  };
  std::vector<Stream> streams(3);
  streams[0].name = "baseline_cavlc";
  streams[0].settings.profile = "baseline";
  streams[0].settings.width = 176;
  streams[0].settings.height = 144;
  streams[0].settings.frames = 5;
  streams[1].name = "high_bframes_refs";
  streams[1].settings.profile = "high";
  streams[1].settings.bframes = 2;
  streams[1].settings.references = 3;
  streams[1].settings.width = 160;
  streams[1].settings.height = 96;
  streams[1].settings.frames = 6;
  streams[2].name = "main_interlaced";
  streams[2].settings.profile = "main";
  streams[2].settings.interlaced = true;
  streams[2].settings.width = 160;
  streams[2].settings.height = 128;
  streams[2].settings.frames = 4;
  for (const Stream& s : streams) {
    std::vector<Bytes> units = h264_test::EncodeWithX264(s.settings);
    FuzzInputWriter decoder_input;
    for (const Bytes& u : units) decoder_input.Chunk(u);
    kolvane::fuzz::WriteSeed("h264_decoder_fuzzer", s.name, decoder_input.bytes());
    // The conversion seed needs units 0 and 1; a shorter stream still leaves its decoder seed.
    if (units.size() < 2) continue;
    FuzzInputWriter conversion;
    // Unit 1 goes in twice, as encoded and with length prefixes, so both framings hold the same
    // payload.
    conversion.Write<uint8_t>(1).Chunk(units[0]).Chunk(units[1]).Chunk(ToLengthPrefixed(units[1]));
    kolvane::fuzz::WriteSeed("h264_annexb_fuzzer", s.name, conversion.bytes());
  }
}
