/* Fixed tables of the music detector, written by tools/gen_tables.py from
 * their formulas (six decimal places). */
#ifndef MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_TABLES_H_
#define MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_TABLES_H_

#ifdef __cplusplus
extern "C" {
#endif

extern const float md_tansig_table[201];     /* tanh(0.04 i) */
extern const float md_dct_table[128];        /* 8 rows of 16 */
extern const float md_analysis_window48k[240];
extern const float md_analysis_window32k[160];
extern const float md_analysis_window16k[80];

#ifdef __cplusplus
}
#endif

#endif
