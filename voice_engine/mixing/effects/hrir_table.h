// Head-related impulse responses per degree of azimuth (counter-clockwise
// from straight ahead, 90 = left): row 2a the left ear, row 2a+1 the right;
// the renderer uses the first 25 of each row's 47 coefficients.
#pragma once

#include <cstdint>

namespace TavixRTC {

extern const int16_t HRIR_IMPULSE_MATRIX[720][47];

}  // namespace TavixRTC
