/* The HVXC codec interface and its adapter: 8000 Hz mono, 160-sample frames, 5-byte
 * frames at 2000 bit/s and 10-byte frames at 4000 bit/s (payload name "VORT"). Every
 * encoder and every decoder owns its whole state. */
#ifndef SPEECH_CODECS_HVXC_HVXC_INTERFACE_H_
#define SPEECH_CODECS_HVXC_HVXC_INTERFACE_H_

#include <stdint.h>

#include "speech_codecs/hvxc/src/hvxc_bitbuf.h"
#include "speech_codecs/hvxc/src/hvxc_dec_frame.h"
#include "speech_codecs/hvxc/src/hvxc_encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t sample_rate; /* Hz */
  int32_t bit_rate;    /* bit/s */
  int32_t scalable;
  int32_t extension;
  int32_t delay_mode;  /* 0, or non-zero for one frame of pitch look-ahead */
  int32_t vr_mode;     /* 0 fixed rate, non-zero variable rate */
} HvxcEncoderConfig;

typedef struct {
  int32_t frame_length;  /* samples: sample rate / 50 */
  int32_t delay;         /* 160 in delay mode 1 (informational) */
  int32_t layers;        /* enhancement layers: 1 when scalable */
  int32_t min_bits, max_bits, nominal_bits;
  int32_t rate_mode;     /* the header's: 0 below 3700, 2 to 3999, 1 from 4000 bit/s */
  int32_t variable;
  int32_t initialised;
  HvxcEncoder enc;
} HvxcEncoderRecord;

/* A zero-filled record, or null when memory is exhausted. */
HvxcEncoderRecord* EncHvxcOpen(void);
/* Configures the record (afresh each time: nothing of an earlier configuration or
 * encoder carries over) and ORs the 4-bit stream header into *header. 0; with a null
 * record nothing happens and 0 is returned; -1 for a null configuration or a sample
 * rate that gives no whole frame. */
int EncHvxcInit(const HvxcEncoderConfig* config, HvxcEncoderRecord* rec, uint8_t* header);
/* One frame of 160 samples: the payload (at most 10 bytes) and its length in *bytes.
 * 0, or -1 (nothing written) before EncHvxcInit or for a null argument. */
int EncHvxcFrame(HvxcEncoderRecord* rec, const int16_t* samples, uint8_t* payload, int32_t* bytes);
/* Releases the record (null: nothing). 0. */
int EncHvxcFree(HvxcEncoderRecord* rec);

/* Adapter: a box (a heap cell holding one pointer) refers to the record. */
typedef struct {
  HvxcEncoderRecord* record;
} HvxcEncInst;

/* 0; -1 when the box or the record cannot be allocated (*box then null). */
int TavixRtcHvxc_CreateEncoder(HvxcEncInst** box);
/* 4000 bit/s when rate is exactly 4000, else 2000; delay mode 1, fixed rate. 0, or
 * -1 for a missing box or record. */
int TavixRtcHvxc_EncoderInit(HvxcEncInst* box, int rate);
/* Encodes count (160) samples into at most limit bytes: the payload length (5 or 10),
 * or -1 with nothing written for a missing box or record, a count other than 160, a
 * limit below the frame's bytes or an encoder never initialised. */
int TavixRtcHvxc_Encode(HvxcEncInst* box, const int16_t* samples, int count, int limit, uint8_t* payload);
/* 0 (a null box too). */
int TavixRtcHvxc_FreeEncoder(HvxcEncInst* box);
/* Copies "1.0.0\n" when its length (6) is below size: 0; otherwise -1, untouched. */
int TavixRtcHvxc_Version(char* buffer, int size);

/* ---------------------------------------------------------------- decoder half */

enum { kHvxcPayloadMaxBytes = 60 };

typedef struct {
  int32_t sample_rate;  /* Hz */
  float bit_rate;       /* 2000.0 or 4000.0 */
  int32_t loss_percent; /* simulated loss; the adapter passes 0 */
  int32_t delay_mode;   /* the adapter passes 1 */
} HvxcDecoderConfig;

/* The modes a stream header and the configuration give are kept per record, so that
 * decoders of different rates never change how each other reads frames. */
typedef struct {
  HvxcDecState* state;  /* null until DecHvxcInit */
  BsBuffer* input;      /* 480 bits */
  int32_t var_mode, rate_mode, delay_mode;
  uint32_t extension;
  float bit_rate;
  HvxcCounters counters; /* stream errors and warnings (speed clamped, data ran out) */
} HvxcDecoderRecord;

/* A record with its input buffer, or null when memory is exhausted. */
HvxcDecoderRecord* DecHvxcOpen(void);
/* Reads the header byte (variable rate, rate mode, extension flag) and creates the
 * decoder state afresh (an earlier one is released). 0; -1 for a null argument or
 * exhausted memory. */
int DecHvxcInit(const HvxcDecoderConfig* config, HvxcDecoderRecord* rec, uint8_t header);
/* Reads one frame from the payload and decodes it into at most capacity samples.
 * Speeds below 0.2 count as 0.2. 0 with *bits_read and *samples_written set; -1 with
 * nothing decoded before DecHvxcInit, for a null argument, a length <= 0 or above 60
 * bytes, a payload that ends inside its frame, or more samples than the capacity. */
int DecHvxcFrame(HvxcDecoderRecord* rec, const uint8_t* payload, int32_t length, int16_t* samples, int capacity,
                 int32_t* bits_read, int32_t* samples_written, float speed, float pitch);
/* Releases the record (null: nothing). 0. */
int DecHvxcFree(HvxcDecoderRecord* rec);

typedef struct {
  HvxcDecoderRecord* record;
} HvxcDecInst;

/* 0; -1 when the box or the record cannot be allocated (*box then null). */
int TavixRtcHvxc_CreateDecoder(HvxcDecInst** box);
/* 4000 bit/s when rate is exactly 4000, else 2000; delay mode 1, no loss. 0, or -1 for
 * a missing box or record or exhausted memory. Initialising again starts afresh. */
int TavixRtcHvxc_DecoderInit(HvxcDecInst* box, int rate);
/* One payload into 160 samples at speed and pitch 1.0: the sample count, or -1 for a
 * missing box or record, a decoder never initialised, a null payload, a length <= 0 or
 * above 60, or a payload shorter than its frame. *speech_type = 0 (speech). */
int TavixRtcHvxc_Decode(HvxcDecInst* box, const uint8_t* payload, int length, int16_t* samples,
                        int16_t* speech_type);
/* 0 (a null box too). */
int TavixRtcHvxc_FreeDecoder(HvxcDecInst* box);

#ifdef __cplusplus
}
#endif

#endif
