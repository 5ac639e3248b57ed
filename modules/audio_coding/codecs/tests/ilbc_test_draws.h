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

// The frame layout per mode, and seeded records of every field in range.
struct ModeFacts {
  int16_t mode;
  int words;
  int lsfCount;
  int startBits;
  int stateCount;
  int segments;
};
inline constexpr ModeFacts kModes[] = {{20, 19, 3, 2, 57, 3}, {30, 25, 6, 3, 58, 5}};
inline constexpr int kLsfWidths[6] = {6, 7, 7, 6, 7, 7};
inline constexpr int kGainWidths[3] = {5, 4, 3};
inline int CbWidth(int segment, int stage) {
  if (segment == 0) return 7;
  if (segment == 1) return stage == 0 ? 8 : 7;
  return 8;
}

// The same draws as random_record() of the reference.
inline IlbcFrameParams RandomRecord(golden::Lcg& g, const ModeFacts& m) {
  IlbcFrameParams p;
  std::memset(&p, 0, sizeof(p));
  for (int i = 0; i < m.lsfCount; i++) p.lsfIndex[i] = static_cast<int16_t>(Below(g, 1 << kLsfWidths[i]));
  for (int k = 0; k < m.segments; k++) {
    for (int s = 0; s < 3; s++) {
      p.cbIndex[3 * k + s] = static_cast<int16_t>(Below(g, 1 << CbWidth(k, s)));
      p.gainIndex[3 * k + s] = static_cast<int16_t>(Below(g, 1 << kGainWidths[s]));
    }
  }
  p.scaleIndex = static_cast<int16_t>(Below(g, 64));
  p.stateFirst = static_cast<int16_t>(Below(g, 2));
  for (int i = 0; i < m.stateCount; i++) p.stateIndex[i] = static_cast<int16_t>(Below(g, 8));
  p.startIndex = static_cast<int16_t>(Below(g, 1 << m.startBits));
  return p;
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
