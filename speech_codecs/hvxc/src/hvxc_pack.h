/* The HVXC parameter frame: the fixed- and variable-rate bit layouts of one 20 ms
 * frame's indices, packed most significant bit first into a 10-byte frame, and the
 * fixed-rate unpacker. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_PACK_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_PACK_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kHvxcFrameBytes = 10 };

typedef struct {
  int variable; /* variable-rate layout */
  int enhance;  /* 4000 bit/s fields (encoder mode 1) */
  int rate74;   /* 3700..3999 bit/s: only 74 bits of the enhanced frame are sent */
} HvxcPackMode;

/* One frame's indices: lsp[6] as the quantiser gives them; exc: VX_shape1[0..1],
 * VX_gain1[0..1], VX_shape2[0..3], VX_gain2[0..3]; harm: SE_shape1, SE_shape2,
 * SE_gain, SE_shape3..6. */
typedef struct {
  int32_t lsp[6];
  int vuv;
  float lag;
  int32_t exc[12];
  int32_t harm[7];
} HvxcFrameParams;

/* Packs p into frame[10]: bytes 0-4 always, 5-9 only with enhance (otherwise left as
 * they were). The pitch field of a voiced frame is truncate(lag - 20), the lag held to
 * 20..147 first so that it reads back as the lag it was. Returns the frame's bits (2,
 * 28, 40, 74 or 80); the payload is that many bits rounded up to bytes. */
int IPC_PackPrm2Bit(const HvxcPackMode* mode, const HvxcFrameParams* p, uint8_t* frame);

/* Reads a fixed-rate frame; the 4000 bit/s fields when dec_mode is 1 or 2. LSP entry 1
 * is 0; the lag is index + 20.0 for voiced frames and 148.0 for unvoiced ones. */
void IPC_UnPackBit2Prm(const uint8_t* frame, int dec_mode, HvxcFrameParams* p);

#ifdef __cplusplus
}
#endif

#endif
