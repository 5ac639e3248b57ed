// Arbitrary PCM through the HVXC encoder in the mode the first byte picks (delay mode,
// bitstream mode, rate): every frame's fields must stay in range, the packed frame
// have the size its layout says, and the state stay finite. Shared by the seeded test
// and the libFuzzer target.
#ifndef SPEECH_CODECS_HVXC_TESTDATA_HVXC_ENCODER_FUZZ_DRIVER_H_
#define SPEECH_CODECS_HVXC_TESTDATA_HVXC_ENCODER_FUZZ_DRIVER_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_encoder.h"
}

namespace hvxc_fuzz {

// At most this many frames per input, so a run stays short.
constexpr size_t kMaxFrames = 40;

inline std::string CheckFrame(const HvxcFrameParams& p, int enhance) {
  const int lsp_max[6] = {32, 1, 128, 32, 2, 256};
  for (int i = 0; i < 6; ++i) {
    if (p.lsp[i] < 0 || p.lsp[i] >= lsp_max[i]) return "lsp index out of range";
  }
  if (!enhance && p.lsp[5] != 0) return "enhancement index at 2000 bit/s";
  if (p.vuv < 0 || p.vuv > 3) return "voicing class out of range";
  if (!(p.lag >= 20.0f && p.lag <= 148.0f)) return "pitch lag out of range";
  const int exc_max[12] = {64, 64, 16, 16, 32, 32, 32, 32, 8, 8, 8, 8};
  for (int i = 0; i < 12; ++i) {
    if (p.exc[i] < 0 || p.exc[i] >= exc_max[i]) return "excitation index out of range";
  }
  const int harm_max[7] = {16, 16, 32, 128, 1024, 512, 64};
  for (int i = 0; i < 7; ++i) {
    if (p.harm[i] < 0 || p.harm[i] >= harm_max[i]) return "envelope index out of range";
  }
  return "";
}

inline std::string RunEncoderBytes(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  const int delay = data[0] & 1, variable = (data[0] >> 1) & 1, enhance = (data[0] >> 2) & 1;
  const int rate74 = enhance && ((data[0] >> 3) & 1);
  std::unique_ptr<HvxcEncoder> e(new HvxcEncoder);
  if (HvxcEncoderInit(e.get(), delay, variable, enhance) != 0) return "init refused";
  const HvxcPackMode pm = {variable, enhance, rate74};
  size_t at = 1;
  for (size_t fr = 0; fr < kMaxFrames && at < size; ++fr) {
    int16_t pcm[160] = {0};
    for (int i = 0; i < 160 && at + 1 < size; ++i, at += 2) pcm[i] = int16_t(uint16_t(data[at] | data[at + 1] << 8));
    if (at + 1 >= size) at = size;
    HvxcFrameParams p;
    if (IPC_HVXCEncParFrm(e.get(), pcm, &p) != 0) return "frame refused";
    const std::string err = CheckFrame(p, enhance);
    if (!err.empty()) return err;
    uint8_t f[10] = {0};
    const int bits = IPC_PackPrm2Bit(&pm, &p, f);
    const int want = enhance ? (rate74 ? 74 : 80) : (!variable ? 40 : (p.vuv == 1 ? 2 : (p.vuv == 0 ? 28 : 40)));
    if (bits != want) return "packed frame of the wrong size";
  }
  for (float v : e->q_lsp) {
    if (!std::isfinite(v)) return "quantised LSPs not finite";
  }
  for (float v : e->vxc.s1.sy) {
    if (!std::isfinite(v)) return "synthesis state not finite";
  }
  for (float v : e->vxc.plain) {
    if (!std::isfinite(v)) return "plain synthesis state not finite";
  }
  return "";
}

}  // namespace hvxc_fuzz

#endif
