/*
 * Smooths 8-bit planes by pulling each sample towards its already filtered neighbours. Setting a
 * strength precomputes one correction table per plane kind and direction, so filtering costs a
 * lookup and an addition per step. Samples run through in 8.8 fixed point: along the row, then
 * against the row above, then against the plane's history, whose high byte is the output. That
 * history carries over between calls, so frames must arrive in display order for each plane.
 */
#include "video_codecs/common/video_denoiser.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

enum { kTableEntries = 8192 };

struct VideoDenoiser {
  double strength[4];
  int16_t* coef[4];
  int width, height;
  int seeded[3];
  uint16_t* line;
  uint16_t* history[3];
};

/* The added 127 sits mid-step, so small corrections don't change the byte that >> 8 gives back: 16
   becomes 4223, and 4223 + 7 still yields 16. */
static uint16_t Load(uint8_t v) { return (uint16_t)(v * 256 + 127); }

static int LowPass(int previous, int current, const int16_t* table) {
  /* Arithmetic shift of a negative difference, written out portably. */
  int d = previous - current;
  int index = d >= 0 ? d >> 4 : -((-d + 15) >> 4);
  /* The index stays within -4080..4080, so entries 16 to 8176 are read and entry 0 is free to
     serve as a flag. */
  return current + table[4096 + index];
}

static void BuildTable(int16_t* table, double s) {
  /* At 252 the largest correction is about 31,800; 253 would already reach about 33,000 and
     overflow int16_t. */
  if (s > 252) s = 252;
  /* Chosen so that the weight of the previous value falls to a quarter where the difference equals
     s. */
  double gamma = log(0.25) / log(1.0 - s / 255.0 - 0.00001);
  for (int j = -4080; j <= 4080; ++j) {
    double f = (32.0 * j + 15.0) / 512.0;
    /* The last bin's midpoint lies past 255: a negative base would give no
     * number at all, so it is taken as 0 (the limit of the curve). */
    double base = 1.0 - fabs(f) / 255.0;
    double c = pow(base > 0 ? base : 0.0, gamma) * 256.0 * f;
    table[4096 + j] = (int16_t)nearbyint(c);
  }
  table[0] = s != 0 ? 1 : 0;
}

VideoDenoiser* video_denoiser_create(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return NULL;
  VideoDenoiser* d = (VideoDenoiser*)calloc(1, sizeof *d);
  if (d == NULL) return NULL;
  d->width = width;
  d->height = height;
  size_t luma = (size_t)width * height;
  d->line = (uint16_t*)calloc((size_t)width, sizeof(uint16_t));
  d->history[0] = (uint16_t*)calloc(luma, sizeof(uint16_t));
  /* The extra element keeps the request above zero for tiny pictures, where calloc could return
     null and look like a failure. */
  d->history[1] = (uint16_t*)calloc(luma / 4 + 1, sizeof(uint16_t));
  d->history[2] = (uint16_t*)calloc(luma / 4 + 1, sizeof(uint16_t));
  int ok = d->line && d->history[0] && d->history[1] && d->history[2];
  for (int i = 0; i < 4; ++i) {
    d->coef[i] = (int16_t*)calloc(kTableEntries, sizeof(int16_t));
    ok = ok && d->coef[i] != NULL;
  }
  if (!ok) {
    video_denoiser_destroy(d);
    return NULL;
  }
  return d;
}

void video_denoiser_destroy(VideoDenoiser* d) {
  if (d == NULL) return;
  free(d->line);
  for (int i = 0; i < 3; ++i) free(d->history[i]);
  for (int i = 0; i < 4; ++i) free(d->coef[i]);
  free(d);
}

int video_denoiser_set_strength(VideoDenoiser* d, double ls, double lt, double cs, double ct) {
  if (d == NULL) return 0;
  const double s[4] = {ls, lt, cs, ct};
  for (int i = 0; i < 4; ++i) {
    d->strength[i] = s[i];
    BuildTable(d->coef[i], s[i]);
  }
  return 1;
}

int16_t video_denoiser_coefficient(const VideoDenoiser* d, int which, int index) {
  if (d == NULL || which < 0 || which > 3 || index < 0 || index >= kTableEntries) return 0;
  return d->coef[which][index];
}

int video_denoise_component(VideoDenoiser* d, int plane, const uint8_t* src, uint8_t* dst,
                            int src_stride, int dst_stride) {
  if (d == NULL || src == NULL || dst == NULL || plane < 0 || plane > 2) return -1;
  int w = plane == 0 ? d->width : d->width / 2;
  int h = plane == 0 ? d->height : d->height / 2;
  if (w <= 0 || h <= 0) return 0;
  const int16_t* spatial = d->coef[plane == 0 ? 0 : 2];
  const int16_t* temporal = d->coef[plane == 0 ? 1 : 3];
  uint16_t* hist = d->history[plane];
  uint16_t* line = d->line;
  /* The first frame is its own history; otherwise it would be blended with zeros. */
  if (!d->seeded[plane]) {
    d->seeded[plane] = 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) hist[y * w + x] = Load(src[y * src_stride + x]);
  }
  /* Without spatial strength only the temporal step runs, and the line buffer is left alone. */
  if (spatial[0] == 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint16_t* hv = &hist[y * w + x];
        *hv = (uint16_t)LowPass(*hv, Load(src[y * src_stride + x]), temporal);
        dst[y * dst_stride + x] = (uint8_t)(*hv >> 8);
      }
    return 0;
  }
  /* Row 0. */
  int p = Load(src[0]);
  for (int x = 0; x < w; ++x) {
    p = LowPass(p, Load(src[x]), spatial);
    line[x] = (uint16_t)p;
    hist[x] = (uint16_t)LowPass(hist[x], p, temporal);
    dst[x] = (uint8_t)(hist[x] >> 8);
  }
  for (int y = 1; y < h; ++y) {
    const uint8_t* s = src + (size_t)y * src_stride;
    uint8_t* o = dst + (size_t)y * dst_stride;
    uint16_t* hr = hist + (size_t)y * w;
    p = Load(s[0]);
    line[0] = (uint16_t)LowPass(line[0], p, spatial);
    for (int x = 0; x < w - 1; ++x) {
      /* p runs one column ahead of the output, so s[x + 1] is read before o[x + 1] is written,
         which in-place filtering relies on. */
      p = LowPass(p, Load(s[x + 1]), spatial);
      hr[x] = (uint16_t)LowPass(hr[x], line[x], temporal);
      o[x] = (uint8_t)(hr[x] >> 8);
      line[x + 1] = (uint16_t)LowPass(line[x + 1], p, spatial);
    }
    /* The last column has no right neighbour to read, so it is finished outside the loop. */
    hr[w - 1] = (uint16_t)LowPass(hr[w - 1], line[w - 1], temporal);
    o[w - 1] = (uint8_t)(hr[w - 1] >> 8);
  }
  return 0;
}
