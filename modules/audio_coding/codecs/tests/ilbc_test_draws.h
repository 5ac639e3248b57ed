// The seeded draws the iLBC tests share with tools/ilbc_ref.py (below(),
// rand16() and the sorted LSF vectors there), and fresh LPC states.
#pragma once

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/constants.h"
#include "modules/audio_coding/codecs/ilbc/defines.h"

namespace ilbc_test {

inline int Below(golden::Lcg& g, int n) {
  return static_cast<int>((g.Next() >> 8) % static_cast<uint32_t>(n));
}

inline int16_t Rand16(golden::Lcg& g) { return static_cast<int16_t>(g.Next() >> 16); }

// Ten LSFs in 0..pi (Q13), drawn then sorted.
inline std::vector<int16_t> SortedLsf(golden::Lcg& g) {
  std::vector<int16_t> v(10);
  for (int16_t& x : v) x = static_cast<int16_t>(Below(g, 25737));
  std::sort(v.begin(), v.end());
  return v;
}

// Fresh LPC states of either frame mode, as the coder sets them up.
inline IlbcEncoderState EncoderState(int mode) {
  IlbcEncoderState s;
  std::memset(&s, 0, sizeof(s));
  s.frameMode = static_cast<int16_t>(mode);
  s.blockLength = static_cast<int16_t>(mode == 20 ? 160 : 240);
  s.subblockCount = static_cast<int16_t>(mode == 20 ? 4 : 6);
  s.lpcSetCount = static_cast<int16_t>(mode == 20 ? 1 : 2);
  std::copy(TavixRtcIlbcfix_kLsfMean, TavixRtcIlbcfix_kLsfMean + 10, s.lsfOld);
  std::copy(TavixRtcIlbcfix_kLsfMean, TavixRtcIlbcfix_kLsfMean + 10, s.lsfDequantOld);
  return s;
}

inline IlbcDecoderState DecoderState(int mode) {
  IlbcDecoderState s;
  std::memset(&s, 0, sizeof(s));
  s.frameMode = static_cast<int16_t>(mode);
  s.subblockCount = static_cast<int16_t>(mode == 20 ? 4 : 6);
  std::copy(TavixRtcIlbcfix_kLsfMean, TavixRtcIlbcfix_kLsfMean + 10, s.lsfDequantOld);
  return s;
}

}  // namespace ilbc_test
