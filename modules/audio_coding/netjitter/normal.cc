/*
 * Copies a freshly decoded interleaved block into the per-channel output and shapes its start so
 * that it joins the audio played before. The branch taken depends on the previous mode: after
 * comfort noise or concealment the first samples are faded in by FadeInFrom, and after concealment
 * the block's gain also ramps up. In other modes a gain still below unity keeps climbing. That
 * gain lives in the caller's external_mute_factor_array, one Q14 value per channel (16384 is
 * unity), so a ramp can continue over several calls.
 */
#include "modules/audio_coding/netjitter/normal.h"

#include <algorithm>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/comfort_noise/cng.h"
#include "modules/audio_coding/netjitter/background_noise.h"
#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/audio_coding/netjitter/expand.h"

namespace TavixRTC {

void FadeInFrom(const int16_t* source, int increment, size_t length, int16_t* signal) {
  // Starting at increment rather than 0 gives the first sample some new audio. With increment 4
  // the weights run 4, 8, ... 32, so the eighth sample is purely the new signal.
  int fraction = increment;
  for (size_t i = 0; i < length; ++i) {
    signal[i] = static_cast<int16_t>((fraction * signal[i] + (32 - fraction) * source[i] + 8) >> 5);
    fraction = std::min(fraction + increment, 32);
  }
}

int Normal::Process(const int16_t* input, size_t length, Modes last_mode,
                    int16_t* external_mute_factor_array, AudioMultiVector* output) {
  // An empty block returns before the mute factors or the expander are touched, so a ramp in
  // progress resumes unchanged with the next block.
  if (length == 0) {
    output->Clear();
    return 0;
  }
  output->Clear();
  output->PushBackInterleaved(input, length);
  const size_t channels = output->Channels();
  const size_t per_channel = output->Size();
  const int fs_mult = fs_hz_ / 8000;
  // This is floor(log2(fs_mult)): 0 at 8 kHz, 1 at 16 kHz, 2 at 32 and 48 kHz. The increment
  // becomes 4, 2, 1 and 1, which brings the fade to full weight within 8 * fs_mult samples.
  const int fs_shift = 30 - TavixRtcSpl_NormW32(fs_mult);
  const int fade_increment = std::max(4 >> fs_shift, 1);
  // The fade never reaches past the decoded block.
  const size_t fade_length = std::min(static_cast<size_t>(8 * fs_mult), per_channel);

  if (last_mode == kModeRfc3389Cng) {
    AudioDecoder* cng_decoder = decoder_database_ ? decoder_database_->GetActiveCngDecoder() : nullptr;
    for (size_t ch = 0; ch < channels; ++ch) {
      external_mute_factor_array[ch] = 16384;
      int16_t source[48] = {0};
      if (cng_decoder) {
        int16_t cng_output[48];
        TavixRtcCng_Generate(static_cast<CNG_dec_inst*>(cng_decoder->state()), cng_output, 48, 0);
      } else {
        // With the block as its own source the fade changes nothing: (32 * x + 8) >> 5 is x.
        std::memcpy(source, &(*output)[ch][0], std::min<size_t>(fade_length, 48) * sizeof(int16_t));
      }
      FadeInFrom(source, fade_increment, std::min<size_t>(fade_length, 48), &(*output)[ch][0]);
    }
  } else if (last_mode == kModeExpand) {
    expand_->SetParametersForNormalAfterExpand();
    AudioMultiVector expanded(channels);
    expand_->Process(&expanded);
    expand_->Reset();
    for (size_t ch = 0; ch < channels; ++ch) {
      external_mute_factor_array[ch] = static_cast<int16_t>(
          (external_mute_factor_array[ch] * expand_->MuteFactor(ch)) >> 14);
      int16_t* signal = &(*output)[ch][0];
      const size_t n = per_channel;
      const int16_t decoded_max = TavixRtcSpl_MaxAbsValueW16(signal, static_cast<int>(n));
      const size_t energy_length = std::min(static_cast<size_t>(64 * fs_mult), n);
      // Scales each square down so that the sum over 64 * fs_mult samples fits 32 bits. At 8 kHz a
      // peak of 16384 squares to 2^28, which has 2 spare bits, so scaling is 4 and the sum stays
      // within 2^30.
      const int scaling = std::max(
          6 + fs_shift - TavixRtcSpl_NormW32(static_cast<int32_t>(decoded_max) * decoded_max), 0);
      int32_t energy = TavixRtcSpl_DotProductWithScale(signal, signal,
                                                       static_cast<int>(energy_length), scaling);
      // A short block with a large scaling can shift the divisor to 0; energy is then taken as 0
      // and the gain below becomes unity.
      const int32_t divisor = static_cast<int32_t>(energy_length) >> scaling;
      if (divisor > 0) {
        energy /= divisor;
      } else {
        energy = 0;
      }
      int mute_factor;
      const int32_t bgn_energy = background_noise_.Energy(ch);
      if (energy != 0 && energy > bgn_energy) {
        // Computes sqrt(bgn_energy / energy) in Q14, with s bringing energy into 16 bits for the
        // division. For energy 4000000 and noise 1000000, s is -7, den 31250, num 128000000 and
        // ratio 4096, giving a gain of 8192, or one half.
        const int s = TavixRtcSpl_NormW32(energy) - 16;
        const int32_t num = s + 14 >= 0 ? TavixRtcSpl_LShiftW32(bgn_energy, s + 14)
                                        : bgn_energy >> -(s + 14);
        const int16_t den =
            static_cast<int16_t>(s >= 0 ? TavixRtcSpl_LShiftW32(energy, s) : energy >> -s);
        const int16_t ratio = static_cast<int16_t>(TavixRtcSpl_DivW32W16(num, den));
        mute_factor = TavixRtcSpl_SqrtFloor(static_cast<int32_t>(ratio) * 16384);
      } else {
        mute_factor = 16384;
      }
      // The estimate may only raise the gain, so the block does not start lower than concealment
      // left off.
      if (mute_factor > external_mute_factor_array[ch])
        external_mute_factor_array[ch] = static_cast<int16_t>(std::min(mute_factor, 16384));
      // The gain rises 64 / fs_mult per sample, so from 0 it reaches unity in 256 samples at 8 kHz
      // and 512 at 16 kHz, 32 ms in both.
      const int increment = 64 / fs_mult;
      for (size_t i = 0; i < n; ++i) {
        signal[i] = static_cast<int16_t>((signal[i] * external_mute_factor_array[ch] + 8192) >> 14);
        external_mute_factor_array[ch] = static_cast<int16_t>(
            std::min(external_mute_factor_array[ch] + increment, 16384));
      }
      // The expander may yield fewer samples than the fade wants, so the shorter length bounds the
      // reads from expanded.
      const size_t win = std::min(fade_length, expanded.Size());
      FadeInFrom(&expanded[ch][0], fade_increment, win, signal);
    }
  } else if (external_mute_factor_array[0] < 16384) {
    const int increment = 64 / fs_mult;
    for (size_t i = 0; i < per_channel; ++i) {
      for (size_t ch = 0; ch < channels; ++ch) {
        (*output)[ch][i] =
            static_cast<int16_t>(((*output)[ch][i] * external_mute_factor_array[ch] + 8192) >> 14);
        external_mute_factor_array[ch] = static_cast<int16_t>(
            std::min(external_mute_factor_array[ch] + increment, 16384));
      }
    }
  }
  // Counts samples of all channels together, not the per-channel size of output.
  return static_cast<int>(length);
}

}  // namespace TavixRTC
