/*
 * Interpolates sub-frame pitch values onto frames, carrying the last log gain and lag over to the
 * next call.
 */
#include "modules/audio_processing/vad/pitch_internal.h"

#include <cmath>

namespace TavixRTC {

void GetSubframesPitchParameters(int sampling_rate_hz, double* gains, double* lags,
                                 int num_in_frames, int num_out_frames, double* log_old_gain,
                                 double* old_lag, double* log_pitch_gain, double* pitch_lag_hz) {
  // Other counts return with the outputs untouched.
  if (num_in_frames != 4 || num_out_frames != 3) return;
  // Overwrites the caller's gains with their logs; the small offset keeps a zero gain finite, at
  // about -27.6.
  for (int i = 0; i < num_in_frames; i++) gains[i] = std::log(gains[i] + 1e-12);
  // Sub-frames are 7.5 ms, frames 10 ms: weights by overlap.
  log_pitch_gain[0] = (*log_old_gain + 5.0 * gains[0]) / 6.0;
  log_pitch_gain[1] = (5.0 * gains[1] + gains[2]) / 6.0;
  log_pitch_gain[2] = 0.5 * (gains[2] + gains[3]);
  pitch_lag_hz[0] = (5.0 * lags[0] + *old_lag) / 6.0;
  pitch_lag_hz[1] = (5.0 * lags[1] + lags[2]) / 6.0;
  pitch_lag_hz[2] = 0.5 * (lags[2] + lags[3]);
  *log_old_gain = gains[num_in_frames - 1];
  *old_lag = lags[num_in_frames - 1];
  // Converted last, since old_lag and the averages are in samples: at 16000 Hz a lag of 80 becomes
  // 200 Hz.
  for (int i = 0; i < num_out_frames; i++) pitch_lag_hz[i] = sampling_rate_hz / pitch_lag_hz[i];
}

}  // namespace TavixRTC
