/*
 * Turns chunks of multichannel audio into per-block spectra for a callback. ProcessChunk passes
 * each chunk to the blocker, which was given a thunk pointing back at this object; the thunk's
 * ProcessBlock transforms every input channel and then calls the callback once with all the
 * spectra. The real and complex buffers are members reused from block to block, so one instance
 * must not process two chunks at the same time.
 */
#include "common_audio/lapped_transform.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavixRTC {

// Returns block_length unchanged so that the argument checks can run inside the constructor's
// initializer list.
size_t LappedTransform::CheckedBlockLength(size_t num_in_channels, size_t num_out_channels,
                                           size_t chunk_length, size_t block_length,
                                           const Callback* callback) {
  CHECK_GT(num_in_channels, 0U);
  CHECK_GT(num_out_channels, 0U);
  CHECK_GT(block_length, 0U);
  CHECK_GT(chunk_length, 0U);
  CHECK(callback != nullptr);
  // A power of two shares no bit with its predecessor: 512 & 511 is 0, while 480 & 479 is 448.
  // Zero would pass too, which is why it is ruled out separately above.
  CHECK_EQ(0U, block_length & (block_length - 1));
  return block_length;
}

// Initializers run in declaration order, so fft_ must be declared before cplx_length_, and
// cplx_length_ before the two spectrum buffers whose rows it sizes.
LappedTransform::LappedTransform(size_t num_in_channels, size_t num_out_channels,
                                 size_t chunk_length, const float* window, size_t block_length,
                                 size_t shift_amount, Callback* callback)
    : blocker_thunk_(this),
      num_in_channels_(num_in_channels),
      num_out_channels_(num_out_channels),
      block_length_(CheckedBlockLength(num_in_channels, num_out_channels, chunk_length,
                                       block_length, callback)),
      chunk_length_(chunk_length),
      block_processor_(callback),
      blocker_(chunk_length, block_length, num_in_channels, num_out_channels, window,
               shift_amount, &blocker_thunk_),
      fft_(RealFourier::Create(RealFourier::FftOrder(block_length))),
      cplx_length_(RealFourier::ComplexLength(fft_->order())),
      real_buf_(num_in_channels, block_length, RealFourier::kFftBufferAlignment),
      cplx_pre_(num_in_channels, cplx_length_, RealFourier::kFftBufferAlignment),
      cplx_post_(num_out_channels, cplx_length_, RealFourier::kFftBufferAlignment) {}

void LappedTransform::ProcessChunk(const float* const* in_chunk, float* const* out_chunk) {
  blocker_.ProcessChunk(in_chunk, chunk_length_, num_in_channels_, num_out_channels_,
                        out_chunk);
}

void LappedTransform::BlockThunk::ProcessBlock(const float* const* input, size_t num_frames,
                                               size_t num_input_channels,
                                               size_t num_output_channels,
                                               float* const* /*output*/) {
  CHECK_EQ(num_input_channels, parent_->num_in_channels_);
  CHECK_EQ(num_output_channels, parent_->num_out_channels_);
  // Keeps the copy below within a row of real_buf_, which holds block_length_ samples.
  CHECK_EQ(parent_->block_length_, num_frames);

  for (size_t i = 0; i < num_input_channels; ++i) {
    std::memcpy(parent_->real_buf_.Row(i), input[i], num_frames * sizeof(*input[0]));
    parent_->fft_->Forward(parent_->real_buf_.Row(i), parent_->cplx_pre_.Row(i));
  }
  const size_t block_length =
      RealFourier::ComplexLength(RealFourier::FftOrder(num_frames));
  CHECK_EQ(parent_->cplx_length_, block_length);
  // Runs after the loop, so the callback can combine channels. cplx_post_ is not cleared here
  // beforehand.
  parent_->block_processor_->ProcessAudioBlock(parent_->cplx_pre_.Array(), num_input_channels,
                                               parent_->cplx_length_, num_output_channels,
                                               parent_->cplx_post_.Array());
}

}  // namespace TavixRTC
