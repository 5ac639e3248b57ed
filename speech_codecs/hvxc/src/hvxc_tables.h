/* The HVXC codec's own tables, trained on our speech by tools/train_tables.py and
 * shared by the encoder and the decoder. Constant and never freed. LSP books are on
 * the 0..1 scale (1.0 is the Nyquist frequency). */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_TABLES_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_TABLES_H_

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kHvxcLsp1Rows = 32,      /* first stage, 10 values each */
  kHvxcLsp2RowsLow = 64,   /* second stage, LSPs 1-5 */
  kHvxcLsp2RowsHigh = 16,  /* second stage, LSPs 6-10, after the 64 rows */
  kHvxcLsp2Rows = kHvxcLsp2RowsLow + kHvxcLsp2RowsHigh,
  kHvxcLspEnhRows = 256    /* 4000 bit/s enhancement, 10 values each */
};

extern const float hvxc_lsp_tbl[kHvxcLsp1Rows][10];
extern const float hvxc_d_tbl[kHvxcLsp2Rows][5];
extern const float hvxc_pd_tbl[kHvxcLsp2Rows][5];
extern const float hvxc_cbLsp[kHvxcLspEnhRows][10];

/* Harmonic envelope: 32 gains, two shape books of 16 x 44, and the four 4000 bit/s
 * split books one after another (128 x 2, 1024 x 4, 512 x 4, 64 x 4). */
enum { kHvxcCb4kSize = 128 * 2 + 1024 * 4 + 512 * 4 + 64 * 4 };
extern const float hvxc_env_gains[32];
extern const float hvxc_env_shape1[16][44];
extern const float hvxc_env_shape2[16][44];
extern const float hvxc_cb4k[kHvxcCb4kSize];

/* Unvoiced excitation: gains and unit-length shapes of each stage. */
extern const float hvxc_vxc_gains1[16];
extern const float hvxc_vxc_shapes1[64][80];
extern const float hvxc_vxc_gains2[8];
extern const float hvxc_vxc_shapes2[32][40];

#ifdef __cplusplus
}
#endif

#endif
