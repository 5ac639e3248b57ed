// Fixed-ratio resampler of 16-bit audio between rates whose reduced ratio is
// one of 21 supported ratios (1:1, 1:2, 1:3, 1:4, 1:6, 1:12, 2:3, 2:11, 4:11,
// 8:11, 11:16, 11:32 and their inverses where supported), mono or
// interleaved stereo, built from the half-band and fractional converters of
// the signal processing library.
#ifndef COMMON_AUDIO_RESAMPLER_INCLUDE_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_INCLUDE_RESAMPLER_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace TavixRTC {

// High nibble: channels (1 mono, 2 interleaved stereo); low nibble: 0
// synchronous (Push), 1 asynchronous (Insert and Pull).
enum ResamplerType : uint8_t {
  kResamplerSynchronous = 0x10,
  kResamplerAsynchronous = 0x11,
  kResamplerSynchronousStereo = 0x20,
  kResamplerAsynchronousStereo = 0x21,
  kResamplerInvalid = 0xff
};

class Resampler {
 public:
  Resampler();
  Resampler(int in_hz, int out_hz, ResamplerType type);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // 0, or -1 for an unsupported ratio (the resampler is then invalid).
  int Reset(int in_hz, int out_hz, ResamplerType type);
  // Keeps the filter state when the rates (in whole kHz) and type are unchanged.
  int ResetIfNeeded(int in_hz, int out_hz, ResamplerType type);

  // Synchronous conversion of one block. -1 for an asynchronous or invalid
  // resampler, a length that is not a multiple of the ratio's block, or an
  // output buffer shorter than the result.
  int Push(const int16_t* in, int length_in, int16_t* out, int max_length, int& length_out);

  // Asynchronous mode: Insert buffers input and converts every whole 10 ms
  // block; Pull hands out exactly desired_length converted samples, or -1
  // (and nothing) while fewer are buffered. Both refuse synchronous types.
  int Insert(int16_t* in, int length_in);
  int Pull(int16_t* out, int desired_length, int& length_out);

 private:
  union FilterState;
  struct StageSpec;
  // Block sizes, scratch, conversion and reset of one stage of a chain.
  static const StageSpec& SpecOf(int stage);

  int PushBlocks(const int16_t* in, int length_in, int16_t* out, int max_length,
                 int& length_out);
  int PushMono(const int16_t* in, int length_in, int16_t* out, int max_length,
               int& length_out);

  std::unique_ptr<FilterState> state_[3];
  std::vector<int16_t> in_buffer_;   // asynchronous input not yet converted
  std::vector<int16_t> out_buffer_;  // asynchronous output not yet pulled
  int in_khz_ = 0;
  int out_khz_ = 0;
  int mode_ = -1;  // index into the ratio table; -1 while invalid
  ResamplerType type_ = kResamplerInvalid;
  std::unique_ptr<Resampler> left_;
  std::unique_ptr<Resampler> right_;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_RESAMPLER_INCLUDE_RESAMPLER_H_
