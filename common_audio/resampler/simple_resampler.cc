/*
 * Converts a block of 16-bit audio between sample rates and between mono and stereo, using a
 * PushResampler that the caller passes in and that keeps its state between calls. Channel changes
 * are placed so that just one channel is resampled: stereo to mono is averaged first, mono to
 * stereo is doubled afterwards. Failures are logged and returned as negative codes. A separate
 * check accepts 10 ms blocks at a fixed set of rates.
 */
#include "common_audio/resampler/include/simple_resampler.h"

#include <memory>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/audio_frame/audio_frame_operations.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

int Simple_Resampler::ProcessResample(int16_t* source, int samples_per_channel,
                                      int8_t source_channels, int source_rate,
                                      int16_t* destination, int /*unused*/,
                                      int8_t destination_channels, int destination_rate,
                                      PushResampler& resampler) {
  const int16_t* input = source;
  // Owns the downmix that input may point to, so it has to live until Resample() has read it.
  std::unique_ptr<int16_t[]> mono;
  int channels = destination_channels;
  const bool mono_to_stereo = source_channels == 1 && destination_channels == 2;
  if (source_channels == 2 && destination_channels == 1) {
    // Average the channels first and resample only one.
    mono.reset(new int16_t[samples_per_channel > 0 ? samples_per_channel : 1]);
    AudioFrameOperations::StereoToMono(source, samples_per_channel, mono.get());
    input = mono.get();
    channels = 1;
  } else if (mono_to_stereo) {
    channels = 1;
  }

  // Zero is refused as well as negative rates, before either rate reaches the resampler.
  if (source_rate < 1) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() source sample rate %d < 0", source_rate);
    return -2;
  }
  if (destination_rate < 1) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() destination sample rate %d < 0",
               destination_rate);
    return -3;
  }
  if (resampler.InitializeIfNeeded(source_rate, destination_rate, channels) != 0) {
    Trace::Add(kTraceError, kTraceVoice, 0,
               "Resample() unable to resample, src splr %d dst splr %d chans %d", source_rate,
               destination_rate, channels);
    return -4;
  }
  // The length counts the samples of all channels together: 480 per channel in stereo is passed as
  // 960.
  int out_length = resampler.Resample(input, samples_per_channel * channels, destination,
                                      AudioFrame::kMaxFrameSamples);
  if (out_length == -1) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() resampling failed");
    return -5;
  }
  // Resample() may fill up to kMaxFrameSamples, but doubling needs twice its output, so a result
  // above half that size is refused.
  if (mono_to_stereo) {
    // The mono result doubles in place into the caller's buffer.
    if (out_length > AudioFrame::kMaxFrameSamples / 2) {
      Trace::Add(kTraceError, kTraceVoice, 0, "Resample() resampling failed");
      return -5;
    }
    AudioFrameOperations::MonoToStereo(destination, out_length, destination);
    out_length *= 2;
  }
  return out_length / channels;
}

bool Simple_Resampler::CheckMixParameterValidity(unsigned rate, unsigned channels,
                                                 unsigned samples) {
  const bool rate_ok = rate == 8000 || rate == 16000 || rate == 22050 || rate == 32000 ||
                       rate == 44100 || rate == 48000;
  // samples counts all channels: 48000 Hz stereo needs 2 * 48000 / 100 = 960. The division
  // truncates, so 22050 Hz mono needs 220.
  return rate_ok && (channels == 1 || channels == 2) && samples == channels * rate / 100;
}

}  // namespace TavixRTC
