// Pitch tracks of the HVXC quality tests from an independent YIN reference
// (speech_codecs/hvxc/tools/pitch_reference.py, Debian's Python with numpy), and the
// scores of one track against another: gross errors (over 20 %), fine error and
// voicing agreement.
#ifndef SPEECH_CODECS_TESTS_HVXC_YIN_REFERENCE_H_
#define SPEECH_CODECS_TESTS_HVXC_YIN_REFERENCE_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace hvxc_test {

inline std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return std::string();
  return out;
}

inline bool HaveNumpy() { return RunCommand("/usr/bin/python3 -c 'import numpy; print(1)' 2>/dev/null") == "1\n"; }

struct PitchFigures {
  double gross = 0, fine = 0, agreement = 0;
  int both = 0;
};

// The reference's pitch (Hz, 0 unvoiced) of |x| at each centre; empty on failure.
inline std::vector<double> YinAt(const std::vector<int16_t>& x, const std::vector<long>& centres) {
  kolvane::test::TempDir dir;
  const std::string pcm = dir.path() + "/x.pcm";
  FILE* f = std::fopen(pcm.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  std::fwrite(x.data(), 2, x.size(), f);
  std::fclose(f);
  std::ostringstream cmd;
  cmd << "/usr/bin/python3 " << KOLVANE_SOURCE_DIR << "/speech_codecs/hvxc/tools/pitch_reference.py " << pcm;
  for (long c : centres) cmd << ' ' << c;
  std::istringstream out(RunCommand(cmd.str()));
  std::vector<double> track;
  double v = 0;
  while (track.size() < centres.size() && out >> v) track.push_back(v);
  if (track.size() != centres.size()) {
    ADD_FAILURE() << "reference gave fewer values than centres";
    return {};
  }
  return track;
}

inline PitchFigures ScoreTracks(const std::vector<double>& got, const std::vector<double>& ref) {
  PitchFigures fg;
  int agree = 0, gross = 0, n = 0;
  double fine = 0;
  for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
    ++n;
    agree += (ref[i] > 0) == (got[i] > 0);
    if (ref[i] > 0 && got[i] > 0) {
      ++fg.both;
      const double rel = std::fabs(got[i] - ref[i]) / ref[i];
      if (rel > 0.2) {
        ++gross;
      } else {
        fine += rel;
      }
    }
  }
  fg.agreement = n ? double(agree) / n : 0;
  fg.gross = fg.both ? 100.0 * gross / fg.both : 0;
  fg.fine = fg.both - gross > 0 ? 100.0 * fine / (fg.both - gross) : 0;
  return fg;
}

// The reference's pitch of decoded speech |y| (|delay| samples behind) against that
// of the clean speech |x|, at every frame's centre.
inline PitchFigures DecodedPitch(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int delay) {
  std::vector<long> clean, decoded;
  for (long c = 160; c + 160 + delay < long(y.size()) && c + 160 < long(x.size()); c += 160) {
    clean.push_back(c);
    decoded.push_back(c + delay);
  }
  return ScoreTracks(YinAt(y, decoded), YinAt(x, clean));
}

}  // namespace hvxc_test

#endif
