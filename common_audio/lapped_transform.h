// A blocker whose blocks reach the callback as spectra: each windowed block is
// transformed by the real FFT. Analysis only: the chunks pass unchanged and no
// inverse transform is taken.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

#include "common_audio/aligned_array.h"
#include "common_audio/blocker.h"
#include "common_audio/real_fourier.h"

namespace TavixRTC {

class LappedTransform {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void ProcessAudioBlock(const std::complex<float>* const* in_block,
                                   size_t num_in_channels, size_t frames,
                                   size_t num_out_channels,
                                   std::complex<float>* const* out_block) = 0;
  };

  // block_length must be a power of two; window holds block_length values.
  LappedTransform(size_t num_in_channels, size_t num_out_channels, size_t chunk_length,
                  const float* window, size_t block_length, size_t shift_amount,
                  Callback* callback);
  LappedTransform(const LappedTransform&) = delete;
  LappedTransform& operator=(const LappedTransform&) = delete;

  void ProcessChunk(const float* const* in_chunk, float* const* out_chunk);

  size_t chunk_length() const { return chunk_length_; }
  size_t num_in_channels() const { return num_in_channels_; }
  size_t num_out_channels() const { return num_out_channels_; }
  size_t initial_delay() const { return blocker_.initial_delay(); }

 private:
  class BlockThunk : public BlockerCallback {
   public:
    explicit BlockThunk(LappedTransform* parent) : parent_(parent) {}
    void ProcessBlock(const float* const* input, size_t num_frames, size_t num_input_channels,
                      size_t num_output_channels, float* const* output) override;

   private:
    LappedTransform* const parent_;
  };

  // Checked before any member that depends on them is built.
  static size_t CheckedBlockLength(size_t num_in_channels, size_t num_out_channels,
                                   size_t chunk_length, size_t block_length,
                                   const Callback* callback);

  BlockThunk blocker_thunk_;
  const size_t num_in_channels_;
  const size_t num_out_channels_;
  const size_t block_length_;
  const size_t chunk_length_;
  Callback* const block_processor_;
  Blocker blocker_;
  std::unique_ptr<RealFourier> fft_;
  const size_t cplx_length_;
  AlignedArray<float> real_buf_;
  AlignedArray<std::complex<float>> cplx_pre_;
  AlignedArray<std::complex<float>> cplx_post_;
};

}  // namespace TavixRTC
