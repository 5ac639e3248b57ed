/* Coding of the upper band's LPC shape and gains. */
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

/* Turns the upper band's LPC parameters into entropy-coded indices and back, for bandwidths of 12
   and 16 kHz. Encoding converts polynomials to LARs, decorrelates and quantises them, then
   rebuilds the LARs with the same Reconstruct step that decoding uses, so both ends interpolate
   from the same quantised values. Gains travel in separate sets of six along a log-domain path.
   The stream must be read in the order it was written: decoding expects the shape indices first,
   then one gain set at 12 kHz or two at 16 kHz. */
static const uint16_t kShapeStartUb12[8] = {6, 7, 9, 13, 9, 12, 16, 24};
static const uint16_t kShapeStartUb16[16] = {6, 7, 8, 14, 7, 8, 10, 17,
                                             10, 10, 13, 27, 12, 13, 16, 35};
static const uint16_t kGainStart[kIsacLpcGains] = {8, 10, 12, 22, 38, 85};

/* Zero marks an unsupported bandwidth; callers return -1 on it before they touch the stream. */
static int VectorCount(int bandwidth) {
  return bandwidth == 12 ? 2 : (bandwidth == 16 ? 4 : 0);
}

/* Polynomials from the frame's LAR vectors: one sweep of 6 at 12 kHz, three
 * sweeps of 5 at 16 kHz that share their end points. */
static void Interpolate(const double* lars, double* out, int bandwidth) {
  if (bandwidth == 12) {
    TavixRtcIsac_Lar2PolyInterpolUB(lars, out, 6);
    return;
  }
  /* Sweep 1 starts at LAR vector 1 and polynomial 4, which is also the last one of sweep 0, so
     four vectors give 13 polynomials and not 15. */
  for (int pair = 0; pair < 3; ++pair) {
    TavixRtcIsac_Lar2PolyInterpolUB(lars + kIsacUbLpcOrder * pair,
                                    out + 4 * (kIsacUbLpcOrder + 1) * pair, 5);
  }
}

/* Quantised decorrelated values back to LARs. */
static void Reconstruct(double* z, double* lars, int bandwidth) {
  double y[16];
  TavixRtcIsac_CorrelateInterVec(z, y, bandwidth);
  TavixRtcIsac_CorrelateIntraVec(y, lars, bandwidth);
  TavixRtcIsac_AddLarMean(lars, bandwidth);
}

/* Leaves the quantised LARs in vectors and fills out from them, so the caller's input polynomials
   are lost. */
int TavixRtcIsac_EncodeLpcUB(double* vectors, IsacBitstream* stream, double* out, int bandwidth,
                             int* indices) {
  const int count = VectorCount(bandwidth);
  if (count == 0) return -1;
  double y[16], z[16];
  TavixRtcIsac_Poly2LarUB(vectors, bandwidth);
  TavixRtcIsac_RemoveLarMean(vectors, bandwidth);
  TavixRtcIsac_DecorrelateIntraVec(vectors, y, bandwidth);
  TavixRtcIsac_DecorrelateInterVec(y, z, bandwidth);
  TavixRtcIsac_QuantizeUncorrLar(z, indices, bandwidth);
  Reconstruct(z, vectors, bandwidth);
  TavixRtcIsac_EncHistMulti(stream, indices,
                            bandwidth == 12 ? TavixRtcIsac_kLpcShapeCdfMatUb12
                                            : TavixRtcIsac_kLpcShapeCdfMatUb16,
                            kIsacUbLpcOrder * count);
  Interpolate(vectors, out, bandwidth);
  return 0;
}

/* Quantises 6 gains in place and gives their indices. */
static void QuantiseGains(double* gains, int* indices) {
  double y[kIsacLpcGains];
  TavixRtcIsac_ToLogDomainRemoveMean(gains);
  TavixRtcIsac_DecorrelateLPGain(gains, y);
  TavixRtcIsac_QuantizeLpcGain(y, indices);
  TavixRtcIsac_CorrelateLpcGain(y, gains);
  TavixRtcIsac_AddMeanToLinearDomain(gains);
}

void TavixRtcIsac_EncodeLpcGainUb(double* gains, IsacBitstream* stream, int* indices) {
  QuantiseGains(gains, indices);
  TavixRtcIsac_EncHistMulti(stream, indices, TavixRtcIsac_kLpcGainCdfMat, kIsacLpcGains);
}

/* Works on a copy because EncodeLpcGainUb replaces its gains by the quantised ones; the indices
   are dropped. */
void TavixRtcIsac_StoreLpcGainUb(const double* gains, IsacBitstream* stream) {
  double copy[kIsacLpcGains];
  int indices[kIsacLpcGains];
  memcpy(copy, gains, sizeof(copy));
  TavixRtcIsac_EncodeLpcGainUb(copy, stream, indices);
}

int TavixRtcIsac_DecodeLpcGainUb(double* gains, IsacBitstream* stream) {
  int indices[kIsacLpcGains];
  if (TavixRtcIsac_DecHistOneStepMulti(indices, stream, TavixRtcIsac_kLpcGainCdfMat, kGainStart,
                                       kIsacLpcGains) < 0) {
    return -1;
  }
  /* These steps mirror the end of QuantiseGains, so that the decoder arrives at the gains the
     encoder kept. */
  double y[kIsacLpcGains];
  TavixRtcIsac_DequantizeLpcGain(indices, y);
  TavixRtcIsac_CorrelateLpcGain(y, gains);
  TavixRtcIsac_AddMeanToLinearDomain(gains);
  return 0;
}

int TavixRtcIsac_DecodeLpcCoefUB(IsacBitstream* stream, double* lars, double* gains,
                                 int bandwidth) {
  const int count = VectorCount(bandwidth);
  if (count == 0) return -1;
  int indices[16];
  if (TavixRtcIsac_DecHistOneStepMulti(
          indices, stream,
          bandwidth == 12 ? TavixRtcIsac_kLpcShapeCdfMatUb12 : TavixRtcIsac_kLpcShapeCdfMatUb16,
          bandwidth == 12 ? kShapeStartUb12 : kShapeStartUb16, kIsacUbLpcOrder * count) < 0) {
    return -kIsacErrLpcDecode;
  }
  double z[16];
  TavixRtcIsac_DequantizeLpcParam(indices, z, bandwidth);
  Reconstruct(z, lars, bandwidth);
  /* Each set fills the next six slots, so gains needs room for 6 values at 12 kHz and 12 at 16
     kHz. */
  for (int set = 0; set < (bandwidth == 12 ? 1 : 2); ++set) {
    if (TavixRtcIsac_DecodeLpcGainUb(gains + kIsacLpcGains * set, stream) < 0) {
      return -kIsacErrLpcDecode;
    }
  }
  return 0;
}

int TavixRtcIsac_DecodeInterpolLpcUb(IsacBitstream* stream, double* out, int bandwidth) {
  if (VectorCount(bandwidth) == 0) return -1;
  double lars[16], gains[2 * kIsacLpcGains];
  const int r = TavixRtcIsac_DecodeLpcCoefUB(stream, lars, gains, bandwidth);
  if (r < 0) return r;
  Interpolate(lars, out, bandwidth);
  /* A polynomial's slot 0 takes its gain. At 16 kHz 12 gains meet 13 polynomials, so polynomial 0
     is passed over and gain 0 lands in out[5]. */
  const int first = bandwidth == 12 ? 0 : 1;
  const int polys = bandwidth == 12 ? 6 : 12;
  for (int i = 0; i < polys; ++i) out[(kIsacUbLpcOrder + 1) * (first + i)] = gains[i];
  return 0;
}
