#pragma once

namespace TavixRTC {

// Maps the pitch analysis' four sub-frame gains and lags onto three 10 ms
// frames: log gains and lags in Hz at |sampling_rate_hz|.
void GetSubframesPitchParameters(int sampling_rate_hz, double* gains, double* lags,
                                 int num_in_frames, int num_out_frames, double* log_old_gain,
                                 double* old_lag, double* log_pitch_gain, double* pitch_lag_hz);

}  // namespace TavixRTC
