/*
 * Wraps a speech encoder and decoder in records, and those records in boxes for the outer calls.
 * Both directions go create, init, then one frame per call, then free. Encoding turns samples into
 * parameters and packs them into bytes; decoding copies the payload into the record's bit buffer,
 * lays its bits out as a parameter frame and synthesises from that. The layout is chosen by the
 * rate mode and variable-rate flag, which the decoder's init takes from a header byte.
 */
#include "speech_codecs/hvxc/hvxc_interface.h"

#include <stdlib.h>
#include <string.h>

HvxcEncoderRecord* EncHvxcOpen(void) { return (HvxcEncoderRecord*)calloc(1, sizeof(HvxcEncoderRecord)); }

/* The modes do not rise with the rate: 2000 gives 0, 3700 gives 2 and 4000 gives 1.
   ReadPayloadFrame relies on the same numbering. */
static int32_t RateMode(int32_t bit_rate) {
  if (bit_rate < 3700) return 0;
  return bit_rate < 4000 ? 2 : 1;
}

int EncHvxcInit(const HvxcEncoderConfig* config, HvxcEncoderRecord* rec, uint8_t* header) {
  if (!rec) return 0;
  /* A rate below 50 would give an empty frame; refusing it also keeps zero out of the division
     below. */
  if (!config || config->sample_rate / 50 <= 0) return -1;
  memset(rec, 0, sizeof(*rec));
  rec->frame_length = config->sample_rate / 50;
  rec->rate_mode = RateMode(config->bit_rate);
  rec->variable = config->vr_mode != 0;
  rec->delay = config->delay_mode ? 160 : 0;
  rec->layers = config->scalable ? 1 : 0;
  /* The product is widened to 64 bits before dividing. With 160 samples at 8000 Hz, 4000 bit/s
     gives 80 bits and 2000 gives 40. */
  rec->nominal_bits = (int32_t)((int64_t)rec->frame_length * config->bit_rate / config->sample_rate);
  rec->max_bits = rec->nominal_bits;
  rec->min_bits = rec->variable ? 8 : rec->nominal_bits;
  const int enhance = rec->nominal_bits >= 74;
  if (HvxcEncoderInit(&rec->enc, config->delay_mode != 0, rec->variable, enhance) != 0) return -1;
  /* The bits are ORed in, so the caller chooses what the byte starts with: variable rate in bit 7,
     rate mode in bits 6 and 5, extension in bit 4. Fixed 4000 bit/s gives 0x20, which DecHvxcInit
     unpacks as mode 1. */
  if (header) {
    *header |= (uint8_t)((rec->variable << 7) | ((rec->rate_mode & 3) << 5) | ((config->extension & 1) << 4));
  }
  /* Set last: the wipe above cleared it, so after a failed encoder init EncHvxcFrame refuses to
     run. */
  rec->initialised = 1;
  return 0;
}

int EncHvxcFrame(HvxcEncoderRecord* rec, const int16_t* samples, uint8_t* payload, int32_t* bytes) {
  if (!rec || !samples || !payload || !bytes || !rec->initialised) return -1;
  HvxcFrameParams p;
  if (IPC_HVXCEncParFrm(&rec->enc, samples, &p) != 0) return -1;
  const int b = rec->nominal_bits;
  /* A scalable stream keeps the enhancement in its own layer; joined, the layers
   * give the same bytes, and the 74-bit form applies only to non-scalable streams. */
  const HvxcPackMode mode = {rec->variable, b >= 74, b >= 74 && b < 80 && !rec->layers};
  /* Packing goes to a local frame so that only the bytes in use reach the caller's buffer. */
  uint8_t frame[kHvxcFrameBytes] = {0};
  const int bits = IPC_PackPrm2Bit(&mode, &p, frame);
  /* Part bytes round up: 74 bits take 10 bytes. */
  const int32_t n = (bits + 7) / 8;
  memcpy(payload, frame, (size_t)n);
  *bytes = n;
  return 0;
}

int EncHvxcFree(HvxcEncoderRecord* rec) {
  free(rec);
  return 0;
}

int TavixRtcHvxc_CreateEncoder(HvxcEncInst** box) {
  if (!box) return -1;
  *box = (HvxcEncInst*)calloc(1, sizeof(HvxcEncInst));
  if (!*box) return -1;
  (*box)->record = EncHvxcOpen();
  /* If the record cannot be allocated the box is released too, so the caller gets either a
     complete pair or null. */
  if (!(*box)->record) {
    free(*box);
    *box = NULL;
    return -1;
  }
  return 0;
}

int TavixRtcHvxc_EncoderInit(HvxcEncInst* box, int rate) {
  if (!box || !box->record) return -1;
  /* Delay mode 1: the pitch sees one frame ahead, as the decoder expects. */
  const HvxcEncoderConfig config = {8000, rate == 4000 ? 4000 : 2000, 0, 0, 1, 0};
  uint8_t header = rate == 4000 ? 0x20 : 0x00;
  return EncHvxcInit(&config, box->record, &header) == 0 ? 0 : -1;
}

int TavixRtcHvxc_Encode(HvxcEncInst* box, const int16_t* samples, int count, int limit, uint8_t* payload) {
  if (!box || !box->record || !box->record->initialised || !samples || !payload) return -1;
  if (count != 160) return -1;
  /* EncHvxcFrame is not told how much room there is, so the full frame size is demanded here. At
     2000 bit/s that is 40 bits, or 5 bytes. */
  const int need = box->record->nominal_bits >= 74 ? kHvxcFrameBytes : 5;
  if (limit < need) return -1;
  int32_t bytes = 0;
  if (EncHvxcFrame(box->record, samples, payload, &bytes) != 0) return -1;
  return (int)bytes;
}

int TavixRtcHvxc_FreeEncoder(HvxcEncInst* box) {
  if (!box) return 0;
  if (box->record) EncHvxcFree(box->record);
  free(box);
  return 0;
}

int TavixRtcHvxc_Version(char* buffer, int size) {
  static const char kVersion[] = "1.0.0\n";
  /* The text is 6 characters and its terminator is copied as well, so the smallest size accepted
     is 7. */
  if (!buffer || (int)(sizeof(kVersion) - 1) >= size) return -1;
  memcpy(buffer, kVersion, sizeof(kVersion));
  return 0;
}

/* ---------------------------------------------------------------- decoder half */

HvxcDecoderRecord* DecHvxcOpen(void) {
  HvxcDecoderRecord* rec = (HvxcDecoderRecord*)calloc(1, sizeof(HvxcDecoderRecord));
  if (!rec) return NULL;
  /* The size is given in bits and matches the longest payload DecHvxcFrame lets through. */
  rec->input = BsAllocBuffer(8 * kHvxcPayloadMaxBytes);
  if (!rec->input) {
    free(rec);
    return NULL;
  }
  return rec;
}

int DecHvxcInit(const HvxcDecoderConfig* config, HvxcDecoderRecord* rec, uint8_t header) {
  if (!config || !rec) return -1;
  rec->delay_mode = config->delay_mode;
  rec->bit_rate = config->bit_rate;
  rec->var_mode = (header >> 7) & 1;
  rec->rate_mode = (header >> 5) & 3;
  rec->extension = (header >> 4) & 1u;
  /* A second initialisation must not leak the first decoder. */
  hvxc_decode_free(rec->state);
  /* The new state starts its own noise generator from its first value. */
  rec->state = hvxc_decode_init(config->loss_percent, rec->var_mode, rec->rate_mode, rec->extension,
                                rec->delay_mode, 0);
  /* A null state also marks the record as not ready, and DecHvxcFrame refuses it until an init
     succeeds. */
  return rec->state ? 0 : CommonExit(&rec->counters, 1);
}

/* n bits of the read stream into the parameter frame at bit position *at. */
static int ReadInto(BsStream* s, uint8_t* frame, int* at, int n) {
  uint32_t v = 0;
  if (BsGetBit(s, &v, n) != 0) return 1;
  /* Bits go in most significant first and are only ever ORed, so the frame must start zeroed. With
     *at at 2 and n at 6, the value fills the low six bits of byte 0. */
  for (int i = n - 1; i >= 0; --i, ++*at) {
    if ((v >> i) & 1u) frame[*at >> 3] |= (uint8_t)(0x80u >> (*at & 7));
  }
  return 0;
}

/* Moves one frame's bits from the stream into the layout the decoder takes, returning nonzero if
   the stream fails. Mode 1 reads 80 bits, mode 2 reads 74, and mode 3 reads none and leaves the
   frame zeroed. Mode 0 reads 40 at fixed rate, while at variable rate the first two bits decide
   the length. */
static int ReadPayloadFrame(const HvxcDecoderRecord* rec, BsStream* s, uint8_t* frame) {
  int at = 0;
  if (rec->rate_mode == 1 || rec->rate_mode == 2) {
    for (int i = 0; i < 9; ++i) {
      if (ReadInto(s, frame, &at, 8)) return 1;
    }
    return ReadInto(s, frame, &at, rec->rate_mode == 1 ? 8 : 2);
  }
  if (rec->rate_mode == 3) return 0;
  if (!rec->var_mode) {
    for (int i = 0; i < 5; ++i) {
      if (ReadInto(s, frame, &at, 8)) return 1;
    }
    return 0;
  }
  if (ReadInto(s, frame, &at, 2)) return 1;
  const int vuv = frame[0] >> 6;
  if (vuv == 1) {
    uint32_t skip = 0;
    /* This class carries nothing beyond its two bits; the other six are consumed to complete the
       byte but not stored. */
    return BsGetBit(s, &skip, 6) != 0;
  }
  if (ReadInto(s, frame, &at, 6)) return 1;
  /* With the 8 bits already read, class 0 comes to 8 + 16 + 4 = 28 bits, and classes 2 and 3 to 8
     + 32 = 40. */
  const int bytes = vuv == 0 ? 2 : 4;
  for (int i = 0; i < bytes; ++i) {
    if (ReadInto(s, frame, &at, 8)) return 1;
  }
  return vuv == 0 ? ReadInto(s, frame, &at, 4) : 0;
}

int DecHvxcFrame(HvxcDecoderRecord* rec, const uint8_t* payload, int32_t length, int16_t* samples, int capacity,
                 int32_t* bits_read, int32_t* samples_written, float speed, float pitch) {
  if (!rec || !rec->state || !payload || !samples) return -1;
  /* No frame needs more than 10 bytes; longer payloads than the buffer are refused
   * rather than copied past it. */
  if (length <= 0 || length > kHvxcPayloadMaxBytes) return CommonExit(&rec->counters, 1);
  memcpy(BsGetBufferAddr(rec->input), payload, (size_t)length);
  BsSetBufferBit(rec->input, 8 * (int64_t)length);
  if (speed < 0.2f) {
    CommonWarning(&rec->counters);
    speed = 0.2f;
  }
  BsStream s;
  BsOpenBufferRead(&s, rec->input, &rec->counters);
  uint8_t frame[kHvxcParamFrameBytes] = {0};
  if (ReadPayloadFrame(rec, &s, frame) != 0) {
    BsClose(&s);
    return CommonExit(&rec->counters, 1);
  }
  /* The configured rate can lower the decoding mode but not the bits read: at 2000 with rate mode
     2, 74 bits are consumed and the frame is decoded in mode 0. The exact float comparison works
     because 2000 has an exact float value. */
  const int dec_mode = rec->bit_rate == 2000.0f ? 0 : rec->rate_mode;
  int32_t count = 0;
  if (hvxc_decode(rec->state, frame, samples, capacity, &count, dec_mode, speed, pitch) < 0) {
    BsClose(&s);
    return -1;
  }
  /* The position is taken while the stream is still open. */
  if (bits_read) *bits_read = (int32_t)BsCurrentBit(&s);
  if (samples_written) *samples_written = count;
  BsCloseRemove(&s, 1);
  return 0;
}

int DecHvxcFree(HvxcDecoderRecord* rec) {
  if (!rec) return 0;
  /* The buffer and state belong to the record, so they are released before it. */
  BsFreeBuffer(rec->input);
  hvxc_decode_free(rec->state);
  free(rec);
  return 0;
}

int TavixRtcHvxc_CreateDecoder(HvxcDecInst** box) {
  if (!box) return -1;
  *box = (HvxcDecInst*)calloc(1, sizeof(HvxcDecInst));
  if (!*box) return -1;
  (*box)->record = DecHvxcOpen();
  if (!(*box)->record) {
    free(*box);
    *box = NULL;
    return -1;
  }
  return 0;
}

int TavixRtcHvxc_DecoderInit(HvxcDecInst* box, int rate) {
  if (!box || !box->record) return -1;
  const HvxcDecoderConfig config = {8000, rate == 4000 ? 4000.0f : 2000.0f, 0, 1};
  /* The header must agree with the configured rate: 0x20 selects mode 1 and 80-bit frames, 0x00
     selects mode 0 and 40-bit frames. Rates other than 4000 are treated as 2000. */
  return DecHvxcInit(&config, box->record, rate == 4000 ? 0x20 : 0x00) == 0 ? 0 : -1;
}

int TavixRtcHvxc_Decode(HvxcDecInst* box, const uint8_t* payload, int length, int16_t* samples,
                        int16_t* speech_type) {
  /* Written before the checks, so it is defined even when decoding fails. */
  if (speech_type) *speech_type = 0;
  if (!box || !box->record) return -1;
  int32_t bits = 0, count = 0;
  /* Speed and pitch stay at 1, and the caller's buffer must have room for 160 samples. */
  if (DecHvxcFrame(box->record, payload, length, samples, 160, &bits, &count, 1.0f, 1.0f) != 0) return -1;
  return count < 0 ? -1 : (int)count;
}

int TavixRtcHvxc_FreeDecoder(HvxcDecInst* box) {
  if (!box) return 0;
  DecHvxcFree(box->record);
  free(box);
  return 0;
}
