/* The small fields of the payload: frame length, bandwidth index, upper-band
 * bandwidth and jitter flag. */
#include "modules/audio_coding/codecs/isac_float/isac.h"

/* Each encoder turns one field into a small symbol and hands it to the entropy coder with a
   cumulative table; the matching decoder uses the same table and maps the symbol back. The stream
   carries nothing that names a field, so decoders must run in the order the encoders ran.
   Neighbouring table entries bound one symbol, so a table of N + 1 entries codes N symbols. */
const uint16_t TavixRtcIsac_kFrameLengthCdf[4] = {0, 21845, 43690, 65535};
/* 25 bounds give 24 nearly equal steps of about 65535 / 24 = 2730.6, one for each index 0..23. */
const uint16_t TavixRtcIsac_kBwCdf[25] = {0,     2731,  5461,  8192,  10923, 13653, 16384,
                                          19114, 21845, 24576, 27306, 30037, 32768, 35498,
                                          38229, 40959, 43690, 46421, 49151, 51882, 54613,
                                          57343, 60074, 62804, 65535};
const uint16_t TavixRtcIsac_kOneBitEqualProbCdf[3] = {0, 32768, 65535};
const uint16_t* const TavixRtcIsac_kFrameLengthCdfPtr[1] = {TavixRtcIsac_kFrameLengthCdf};
const uint16_t* const TavixRtcIsac_kBwCdfPtr[1] = {TavixRtcIsac_kBwCdf};
const uint16_t* const TavixRtcIsac_kOneBitEqualProbCdfPtr[1] = {TavixRtcIsac_kOneBitEqualProbCdf};

static const uint16_t kInitOne[1] = {1};
static const uint16_t kInitBw[1] = {7};

/* Symbol 0 is never written, although the table gives it a third of the range. An unsupported
   length returns before the stream is touched. */
int TavixRtcIsac_EncodeFrameLen(int16_t samples, IsacBitstream* stream) {
  int symbol;
  if (samples == 480) {
    symbol = 1;
  } else if (samples == 960) {
    symbol = 2;
  } else {
    return -kIsacErrFrameLength;
  }
  TavixRtcIsac_EncHistMulti(stream, &symbol, TavixRtcIsac_kFrameLengthCdfPtr, 1);
  return 0;
}

/* Returns the coder's own non-negative result on success, not 0, so callers should test for a
   negative value. */
int TavixRtcIsac_DecodeFrameLen(IsacBitstream* stream, int16_t* samples) {
  int symbol = 0;
  int n = TavixRtcIsac_DecHistOneStepMulti(&symbol, stream, TavixRtcIsac_kFrameLengthCdfPtr,
                                           kInitOne, 1);
  if (n < 0) return -kIsacErrFrameLengthDecode;
  if (symbol == 1) {
    *samples = 480;
  } else if (symbol == 2) {
    *samples = 960;
  } else {
    /* Symbol 0 ends here: it has an interval in the table but stands for no frame length. */
    return -kIsacErrFrameLengthSymbol;
  }
  return n;
}

int TavixRtcIsac_EncodeReceiveBw(const int16_t* index, IsacBitstream* stream) {
  /* Only an estimator's index 0..23 has a symbol; anything else would read
   * past the table. */
  if (*index < 0 || *index > 23) return -1;
  int symbol = *index;
  TavixRtcIsac_EncHistMulti(stream, &symbol, TavixRtcIsac_kBwCdfPtr, 1);
  return 0;
}

/* The index is written only on success; a failed decode leaves the caller's value as it was. */
int TavixRtcIsac_DecodeSendBW(IsacBitstream* stream, int16_t* index) {
  int symbol = 0;
  int n = TavixRtcIsac_DecHistOneStepMulti(&symbol, stream, TavixRtcIsac_kBwCdfPtr, kInitBw, 1);
  if (n < 0) return -kIsacErrBwIndexDecode;
  *index = (int16_t)symbol;
  return n;
}

int TavixRtcIsac_EncodeBandwidth(int kHz, IsacBitstream* stream) {
  int symbol;
  if (kHz == 12) {
    symbol = 0;
  } else if (kHz == 16) {
    symbol = 1;
  } else {
    return -kIsacErrBandwidthValue;
  }
  TavixRtcIsac_EncHistMulti(stream, &symbol, TavixRtcIsac_kOneBitEqualProbCdfPtr, 1);
  return 0;
}

/* Unlike the frame length and bandwidth index decoders, this drops the coder's count and returns
   0. */
int TavixRtcIsac_DecodeBandwidth(IsacBitstream* stream, int* kHz) {
  int symbol = 0;
  if (TavixRtcIsac_DecHistOneStepMulti(&symbol, stream, TavixRtcIsac_kOneBitEqualProbCdfPtr,
                                       kInitOne, 1) < 0) {
    return -kIsacErrOneBitDecode;
  }
  if (symbol == 0) {
    *kHz = 12;
  } else if (symbol == 1) {
    *kHz = 16;
  } else {
    return -kIsacErrBandwidthSymbol;
  }
  return 0;
}

/* The flag is its own symbol, so the range check keeps the lookup inside the two-symbol table. */
int TavixRtcIsac_EncodeJitterInfo(int32_t flag, IsacBitstream* stream) {
  if (flag < 0 || flag > 1) return -1;
  int symbol = flag;
  TavixRtcIsac_EncHistMulti(stream, &symbol, TavixRtcIsac_kOneBitEqualProbCdfPtr, 1);
  return 0;
}

int TavixRtcIsac_DecodeJitterInfo(IsacBitstream* stream, int32_t* flag) {
  int symbol = 0;
  if (TavixRtcIsac_DecHistOneStepMulti(&symbol, stream, TavixRtcIsac_kOneBitEqualProbCdfPtr,
                                       kInitOne, 1) < 0) {
    /* The upper-band bandwidth decoder returns this same code, so the code alone does not tell
       which field failed. */
    return -kIsacErrOneBitDecode;
  }
  *flag = symbol;
  return 0;
}
