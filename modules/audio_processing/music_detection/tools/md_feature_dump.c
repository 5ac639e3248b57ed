/* Writes the music detector's perceptron inputs for a mono 16-bit raw file,
 * for train_mlp.py: per 10 ms frame, 25 features and the frame's loudness in
 * dB, as 26 little-endian float32 values.
 * Usage: md_feature_dump RATE IN.raw OUT.f32 */
#include <stdio.h>
#include <stdlib.h>

#include "modules/audio_processing/music_detection/md_state.h"
#include "modules/audio_processing/music_detection/music_detection.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s RATE IN.raw OUT.f32\n", argv[0]);
    return 2;
  }
  const int rate = atoi(argv[1]);
  void* md = NULL;
  if (TavixRtcMd_Create(&md) != 0 || TavixRtcMd_Init(md, rate) != 0) {
    fprintf(stderr, "rate %d refused\n", rate);
    return 1;
  }
  FILE* in = fopen(argv[2], "rb");
  FILE* out = fopen(argv[3], "wb");
  if (in == NULL || out == NULL) {
    fprintf(stderr, "cannot open the files\n");
    return 1;
  }
  const MdState* st = (const MdState*)md;
  int16_t frame[MD_MAX_FRAME];
  const size_t n = (size_t)rate / 100;
  float prob = 0;
  while (fread(frame, sizeof(int16_t), n, in) == n) {
    if (TavixRtcMd_Process(md, frame, (int16_t)n, &prob) != 0) return 1;
    float row[MD_MLP_INPUTS + 1];
    for (int i = 0; i < MD_MLP_INPUTS; ++i) row[i] = st->analysis->features[i];
    row[MD_MLP_INPUTS] = st->analysis->frame_loudness;
    if (fwrite(row, sizeof(float), MD_MLP_INPUTS + 1, out) != MD_MLP_INPUTS + 1) return 1;
  }
  fclose(in);
  fclose(out);
  TavixRtcMd_Free(md);
  return 0;
}
