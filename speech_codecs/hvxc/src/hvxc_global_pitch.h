/* The encoder's long-term global pitch: confirmed by two close candidate frames, held
 * for five frames without confirmation, and cleared by a run of silent frames. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_GLOBAL_PITCH_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_GLOBAL_PITCH_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  float g;         /* global pitch, 0 for none */
  float g_prev;    /* the last non-zero global pitch replaced or cleared */
  float g_max;     /* largest global pitch so far */
  float cand;      /* previous frame's candidate lag */
  int flag;        /* the previous frame had a candidate */
  int hold;        /* frames held without confirmation, 0..5 */
  int silent;      /* consecutive class-0 frames, 0..4 */
} HvxcGlobalPitch;

/* One frame: k the taken result's best peak lag, c the current record's normalised
 * value, prev_lag the previous record's lag, level and the frame class. */
void CheckGlobalPitch(HvxcGlobalPitch* gp, float k, float c, float prev_lag, float level,
                      int cls);

#ifdef __cplusplus
}
#endif

#endif
