// Test support of the payload format: packets of random but valid frames
// built with the encoder side, so decoders can be checked against what was
// coded.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/zube/core/zube_payload.h"

namespace zube_test {

// Bytes of a finished packet: the length counted before the flush.
inline std::vector<uint8_t> Finish(ZUBE_range_coder_state *enc) {
  int32_t nbytes;
  ZUBE_range_coder_get_length(enc, &nbytes);
  ZUBE_range_enc_wrap_up(enc);
  return std::vector<uint8_t>(enc->buffer, enc->buffer + nbytes);
}

inline const ZUBE_NLSF_CB_struct *Codebook(int fs_kHz, int sigtype) {
  if (fs_kHz == 8) return sigtype == 0 ? &ZUBE_NLSF_CB0_10 : &ZUBE_NLSF_CB1_10;
  return sigtype == 0 ? &ZUBE_NLSF_CB0_16 : &ZUBE_NLSF_CB1_16;
}

struct Frame {
  ZUBE_frame_indices ind{};
  std::vector<int8_t> q;
};

// Pulses whose size ranges from silence to full int8 swings, so that some
// blocks need escapes and LSBs.
inline std::vector<int8_t> RandomPulses(std::mt19937 &rng, int length) {
  std::vector<int8_t> q(length, 0);
  const int style = static_cast<int>(rng() % 4);
  for (int i = 0; i < length; i++) {
    const uint32_t r = rng();
    switch (style) {
      case 0: q[i] = (r % 5 == 0) ? static_cast<int8_t>(static_cast<int>(r >> 8) % 3 - 1) : 0; break;
      case 1: q[i] = static_cast<int8_t>(static_cast<int>(r >> 8) % 9 - 4); break;
      case 2: q[i] = static_cast<int8_t>(static_cast<int>(r >> 8) % 129 - 64); break;
      default: q[i] = static_cast<int8_t>(static_cast<int>(r >> 8) % 256 - 128); break;
    }
  }
  return q;
}

// Valid indices of every kind of frame; the first frame of a packet has an
// absolute first gain index.
inline Frame RandomFrame(std::mt19937 &rng, int fs_kHz, bool first) {
  Frame f;
  ZUBE_frame_indices &ind = f.ind;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  ind.sigtype = pick(2);
  ind.QuantOffsetType = pick(2);
  ind.GainsIndices[0] = pick(first ? ZUBE_N_LEVELS_QGAIN : ZUBE_N_DELTA_GAINS);
  for (int i = 1; i < ZUBE_NB_SUBFR; i++) ind.GainsIndices[i] = pick(ZUBE_N_DELTA_GAINS);
  const ZUBE_NLSF_CB_struct *cb = Codebook(fs_kHz, ind.sigtype);
  for (int i = 0; i < cb->nStages; i++) ind.NLSFIndices[i] = pick(cb->CBStages[i].nVectors);
  ind.NLSFInterpCoef_Q2 = pick(5);
  if (ind.sigtype == 0) {
    ind.lagIndex = pick(18 * fs_kHz - 2 * fs_kHz + 1);
    ind.contourIndex = pick(fs_kHz == 8 ? 11 : 34);
    ind.PERIndex = pick(3);
    for (int i = 0; i < ZUBE_NB_SUBFR; i++) ind.LTPIndex[i] = pick(ZUBE_LTP_vq_sizes[ind.PERIndex]);
    ind.LTP_scaleIndex = pick(3);
  }
  ind.Seed = pick(4);
  ind.vadFlag = pick(2);
  f.q = RandomPulses(rng, 20 * fs_kHz);
  return f;
}

// An encoder state with just what the frame symbols read.
inline std::unique_ptr<ZUBE_encoder_state> EncoderAt(int fs_kHz) {
  auto enc = std::make_unique<ZUBE_encoder_state>();
  std::memset(enc.get(), 0, sizeof(ZUBE_encoder_state));
  enc->fs_kHz = fs_kHz;
  enc->frame_length = 20 * fs_kHz;
  enc->psNLSF_CB[0] = Codebook(fs_kHz, 0);
  enc->psNLSF_CB[1] = Codebook(fs_kHz, 1);
  return enc;
}

// Codes the frames as one packet: terminations 1 between them and `last`
// after the final one; `tail` (an LBRR packet) goes behind the bytes. Empty
// when the coder failed (its error in *error).
inline std::vector<uint8_t> EncodePacket(int fs_kHz, std::vector<Frame> &frames, int last,
                                         const std::vector<uint8_t> &tail = {}, int *error = nullptr) {
  auto enc = EncoderAt(fs_kHz);
  auto ctrl = std::make_unique<ZUBE_encoder_control>();
  auto rc = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_enc_init(rc.get());
  for (size_t n = 0; n < frames.size(); n++) {
    std::memset(ctrl.get(), 0, sizeof(ZUBE_encoder_control));
    frames[n].ind.FrameTermination = n + 1 < frames.size() ? 1 : last;
    ctrl->ind = frames[n].ind;
    enc->nFramesInPayloadBuf = static_cast<int>(n);
    ZUBE_encode_parameters(enc.get(), ctrl.get(), rc.get(), frames[n].q.data());
    ZUBE_range_encoder(rc.get(), frames[n].ind.FrameTermination, ZUBE_FrameTermination_CDF);
  }
  if (error) *error = rc->error;
  if (rc->error) return {};
  std::vector<uint8_t> bytes = Finish(rc.get());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

}  // namespace zube_test
