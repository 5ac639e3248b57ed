// Training helper: 16-bit mono PCM at the given rate in, 8 kHz out, through the
// engine's own resampler (the one the audio coding module runs before the codec), so
// the LSP books also see speech band-limited the way the codec's input is.
//
//   engine_resample in.pcm out.pcm 48000
//
// Built and run by train_tables.py; not part of the codec.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int rate = std::atoi(argv[3]);
  if (rate < 8000 || rate % 100 != 0) return 2;
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (!in || !out) return 2;
  TavixRTC::PushResampler resampler;
  if (resampler.InitializeIfNeeded(rate, 8000, 1) != 0) return 2;
  std::vector<int16_t> block(size_t(rate / 100)), low(80);
  while (std::fread(block.data(), sizeof(int16_t), block.size(), in) == block.size()) {
    const int n = resampler.Resample(block.data(), int(block.size()), low.data(), 80);
    if (n != 80) return 3;
    std::fwrite(low.data(), sizeof(int16_t), 80, out);
  }
  std::fclose(in);
  std::fclose(out);
  return 0;
}
