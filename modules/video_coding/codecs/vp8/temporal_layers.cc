/*
 * Places each VP8 frame in a temporal layer by stepping through repeating tables, and supplies the
 * libvpx flags and codec fields that go with it. ConfigureBitrates selects the tables and writes
 * the rate split into the encoder configuration. EncodeFlags then advances the pattern index once
 * per frame, and CurrentLayerId and PopulateCodecSpecific read that same index, so they must
 * follow it for the same frame. One class keeps a fixed layer count, the other derives the count
 * from the frame rate.
 */
#include "modules/video_coding/codecs/vp8/temporal_layers.h"

#include <vpx/vp8cx.h>

#include "modules/video_coding/media_opt_util.h"

namespace TavixRTC {

namespace {
// Reported as the layer index when the stream has a single layer.
constexpr uint8_t kNoTemporalIdx = 0xFF;

// Each code names which buffers a frame predicts from and refreshes.
constexpr int kCodeFlags[13] = {
    0xe20000, 0xa60000, 0xa40000, 0x660000, 0x440000, 0xd40000, 0xf40000,
    0xd60000, 0xc20000, 0x860000, 0x840000, 0x820000, 0xc00000,
};

// Targets are cumulative, each including the layers below it: three default layers at 1000 kbit/s
// give 400, 600 and 1000. A decimator of 4 means the layers up to that one hold a quarter of the
// frames. |ids| must have |periodicity| entries.
void WriteLayerConfig(vpx_codec_enc_cfg_t* cfg, int layers, const unsigned int* targets,
                      const unsigned int* decimators, const int* ids, int periodicity) {
  cfg->ts_number_layers = static_cast<unsigned int>(layers);
  for (int i = 0; i < layers; ++i) {
    cfg->ts_target_bitrate[i] = targets[i];
    cfg->ts_rate_decimator[i] = decimators[i];
  }
  cfg->ts_periodicity = static_cast<unsigned int>(periodicity);
  for (int i = 0; i < periodicity; ++i) cfg->ts_layer_id[i] = static_cast<unsigned int>(ids[i]);
}

// The TL0 and sync bookkeeping common to both patterns.
template <typename Tl0>
void FillTemporalInfo(bool key_frame, bool sync_code, int layer_id, uint32_t timestamp,
                      bool* last_key, uint32_t* last_base_timestamp, Tl0* tl0,
                      CodecSpecificInfoVP8* info) {
  // A key frame is reported as a base-layer sync point whatever slot of the pattern it falls on.
  if (key_frame) {
    info->temporalIdx = 0;
    info->layerSync = true;
  } else {
    info->temporalIdx = static_cast<uint8_t>(layer_id);
    info->layerSync = sync_code;
    // The first enhancement frame after a key frame can only lean on it.
    if (*last_key && info->temporalIdx != 0) info->layerSync = true;
  }
  // Comparing timestamps counts a base picture once even if its information is filled in
  // repeatedly.
  if (info->temporalIdx == 0 && timestamp != *last_base_timestamp) {
    *last_base_timestamp = timestamp;
    // The type comes from the caller: an 8-bit counter goes from 255 back to 0, a 32-bit one runs
    // on.
    ++*tl0;
  }
  // Enhancement frames carry the number of the latest base picture, which ties them to it.
  info->tl0PicIdx = static_cast<int>(*tl0);
  *last_key = key_frame;
}
}  // namespace

// The caller owns the returned object.
TemporalLayers* TemporalLayers::Factory::Create(int temporal_layers,
                                                uint8_t initial_tl0_pic_idx) const {
  return new DefaultTemporalLayers(temporal_layers, initial_tl0_pic_idx);
}

DefaultTemporalLayers::DefaultTemporalLayers(int number_of_temporal_layers,
                                             uint8_t initial_tl0_pic_idx)
    : number_of_temporal_layers_(number_of_temporal_layers), tl0_pic_idx_(initial_tl0_pic_idx) {}

int DefaultTemporalLayers::FlagsOfCode(int code) {
  return code >= 0 && code <= 12 ? kCodeFlags[code] : 0;
}

// Copies the chosen tables into the members and leaves the pattern index alone, so a bitrate
// change in mid-stream continues the cycle. A layer count above 4 returns false without touching
// the configuration or the tables.
bool DefaultTemporalLayers::ConfigureBitrates(int bitrate_kbit, int /*max_bitrate_kbit*/,
                                              int /*framerate*/, vpx_codec_enc_cfg_t* cfg) {
  const double b = bitrate_kbit;
  switch (number_of_temporal_layers_) {
    case 0:
    case 1: {
      static const int ids[] = {0};
      static const int codes[] = {12};
      const unsigned int targets[] = {static_cast<unsigned int>(bitrate_kbit)};
      const unsigned int dec[] = {1};
      WriteLayerConfig(cfg, 1, targets, dec, ids, 1);
      temporal_ids_length_ = 1;
      temporal_ids_[0] = ids[0];
      temporal_pattern_length_ = 1;
      temporal_pattern_[0] = codes[0];
      return true;
    }
    case 2: {
      static const int ids[] = {0, 1};
      // The code cycle spans four rounds of the two ids, so even positions are base frames and odd
      // ones are enhancement frames.
      static const int codes[] = {11, 9, 8, 10, 8, 10, 8, 5};
      const unsigned int targets[] = {static_cast<unsigned int>(0.6 * b),
                                      static_cast<unsigned int>(bitrate_kbit)};
      // At 30 frames per second the base layer has 15 and both layers together 30.
      const unsigned int dec[] = {2, 1};
      WriteLayerConfig(cfg, 2, targets, dec, ids, 2);
      temporal_ids_length_ = 2;
      for (int i = 0; i < 2; ++i) temporal_ids_[i] = ids[i];
      temporal_pattern_length_ = 8;
      for (int i = 0; i < 8; ++i) temporal_pattern_[i] = codes[i];
      return true;
    }
    case 3: {
      // One frame in four is base and one in four is middle layer; at 30 frames per second the
      // cumulative rates are 7.5, 15 and 30.
      static const int ids[] = {0, 2, 1, 2};
      static const int codes[] = {11, 7, 9, 5, 8, 5, 10, 5};
      const unsigned int targets[] = {static_cast<unsigned int>(0.4 * b),
                                      static_cast<unsigned int>(0.6 * b),
                                      static_cast<unsigned int>(bitrate_kbit)};
      const unsigned int dec[] = {4, 2, 1};
      WriteLayerConfig(cfg, 3, targets, dec, ids, 4);
      temporal_ids_length_ = 4;
      for (int i = 0; i < 4; ++i) temporal_ids_[i] = ids[i];
      temporal_pattern_length_ = 8;
      for (int i = 0; i < 8; ++i) temporal_pattern_[i] = codes[i];
      return true;
    }
    case 4: {
      static const int ids[] = {0, 3, 2, 3, 1, 3, 2, 3};
      // Sixteen codes cover two rounds of the eight ids. Each id table's length divides its code
      // table's length, which keeps code and layer in step.
      static const int codes[] = {0, 5, 3, 5, 1, 5, 4, 5, 0, 5, 4, 5, 2, 5, 4, 5};
      // At 1000 kbit/s the cumulative targets are 250, 400, 600 and 1000.
      const unsigned int targets[] = {
          static_cast<unsigned int>(0.25 * b), static_cast<unsigned int>(0.4 * b),
          static_cast<unsigned int>(0.6 * b), static_cast<unsigned int>(bitrate_kbit)};
      const unsigned int dec[] = {8, 4, 2, 1};
      WriteLayerConfig(cfg, 4, targets, dec, ids, 8);
      temporal_ids_length_ = 8;
      for (int i = 0; i < 8; ++i) temporal_ids_[i] = ids[i];
      temporal_pattern_length_ = 16;
      for (int i = 0; i < 16; ++i) temporal_pattern_[i] = codes[i];
      return true;
    }
    default:
      return false;
  }
}

int DefaultTemporalLayers::CurrentCode() const {
  // Until ConfigureBitrates has succeeded, frames get the code of the single-layer pattern.
  if (temporal_pattern_length_ <= 0) return 12;
  return temporal_pattern_[pattern_idx_ % temporal_pattern_length_];
}

int DefaultTemporalLayers::EncodeFlags(uint32_t /*timestamp*/) {
  // The 8-bit index starts at 255, so the first call lands on entry 0. Its later wrap is seamless
  // because the table lengths (1, 2, 4, 8, 16) all divide 256.
  ++pattern_idx_;
  return FlagsOfCode(CurrentCode());
}

int DefaultTemporalLayers::CurrentLayerId() const {
  if (temporal_ids_length_ <= 0) return 0;
  return temporal_ids_[pattern_idx_ % temporal_ids_length_];
}

void DefaultTemporalLayers::PopulateCodecSpecific(bool key_frame, CodecSpecificInfoVP8* info,
                                                  uint32_t timestamp) {
  // Without layering the three fields get fixed values and the base picture counter does not move.
  if (number_of_temporal_layers_ <= 1) {
    info->temporalIdx = kNoTemporalIdx;
    info->layerSync = false;
    info->tl0PicIdx = -1;
    return;
  }
  const int code = CurrentCode();
  // Code 5 also occurs in the two- and three-layer patterns, where it is not reported as a sync
  // point, hence the extra test on the layer count.
  const bool sync = code == 1 || code == 3 || code == 7 || code == 9 ||
                    (code == 5 && number_of_temporal_layers_ == 4);
  FillTemporalInfo(key_frame, sync, CurrentLayerId(), timestamp, &last_base_layer_sync_,
                   &timestamp_, &tl0_pic_idx_, info);
}

RealTimeTemporalLayers::RealTimeTemporalLayers(int max_num_temporal_layers,
                                               uint8_t initial_tl0_pic_idx)
    : max_temporal_layers_(max_num_temporal_layers), tl0_pic_idx_(initial_tl0_pic_idx) {}

bool RealTimeTemporalLayers::ConfigureBitrates(int bitrate_kbit, int /*max_bitrate_kbit*/,
                                               int framerate, vpx_codec_enc_cfg_t* cfg) {
  int layers;
  // The current layer count gives hysteresis: at 22 frames per second a stream with 3 layers keeps
  // them, while one with fewer gets 2. Likewise 9 keeps 2 layers but does not raise 1 to 2.
  if (framerate >= 24 || (framerate >= 20 && temporal_layers_ >= 3)) {
    layers = 3;
  } else if (framerate > 9 || (framerate == 9 && temporal_layers_ >= 2)) {
    layers = 2;
  } else {
    layers = 1;
  }
  // The cap comes after the frame rate rule, and the capped value is what the next call's
  // hysteresis sees.
  if (layers > max_temporal_layers_) layers = max_temporal_layers_;
  temporal_layers_ = layers;

  // These tables are static because the members keep pointers to them after the call returns.
  static const int ids1[] = {0};
  static const int flags1[] = {0xc00000};
  static const int ids2[] = {0, 1};
  static const int flags2[] = {0x820000, 0x860000, 0xc20000, 0x840000,
                               0xc20000, 0x840000, 0xc20000, 0xd40000};
  static const int ids3[] = {0, 2, 1, 2};
  static const int flags3[] = {0x820000, 0xd60000, 0x860000, 0xd40000,
                               0xc20000, 0xd40000, 0x840000, 0xd40000};
  unsigned int decimators[3];
  switch (layers) {
    case 1:
      temporal_ids_ = ids1, temporal_ids_length_ = 1;
      encode_flags_ = flags1, encode_flags_length_ = 1;
      decimators[0] = 1;
      break;
    case 2:
      temporal_ids_ = ids2, temporal_ids_length_ = 2;
      encode_flags_ = flags2, encode_flags_length_ = 8;
      decimators[0] = 2, decimators[1] = 1;
      break;
    case 3:
      temporal_ids_ = ids3, temporal_ids_length_ = 4;
      encode_flags_ = flags3, encode_flags_length_ = 8;
      decimators[0] = 4, decimators[1] = 2, decimators[2] = 1;
      break;
    // Reached when the cap is below 1.
    default:
      return false;
  }
  unsigned int targets[3];
  for (int i = 0; i < layers; ++i) {
    // The row is picked by layer count and the column by layer; each entry is a fraction of the
    // total bitrate.
    targets[i] =
        static_cast<unsigned int>(media_optimization::kVp8LayerRateAlloction[layers - 1][i] * bitrate_kbit);
  }
  // The number of ids doubles as libvpx's periodicity: 1, 2 or 4 frames.
  WriteLayerConfig(cfg, layers, targets, decimators, temporal_ids_, temporal_ids_length_);
  return true;
}

int RealTimeTemporalLayers::EncodeFlags(uint32_t /*timestamp*/) {
  ++pattern_idx_;
  // No table is selected before ConfigureBitrates, so no flag bits are set. The index starts at
  // -1, which makes the first frame use entry 0.
  if (encode_flags_length_ <= 0) return 0;
  return encode_flags_[pattern_idx_ % encode_flags_length_];
}

int RealTimeTemporalLayers::CurrentLayerId() const {
  if (temporal_ids_length_ <= 0 || pattern_idx_ < 0) return 0;
  return temporal_ids_[pattern_idx_ % temporal_ids_length_];
}

void RealTimeTemporalLayers::PopulateCodecSpecific(bool key_frame, CodecSpecificInfoVP8* info,
                                                   uint32_t timestamp) {
  // Tests the layers now in use, not the maximum, so a drop in frame rate to one layer also ends
  // the layer fields.
  if (temporal_layers_ <= 1) {
    info->temporalIdx = kNoTemporalIdx;
    info->layerSync = false;
    info->tl0PicIdx = -1;
    return;
  }
  int flags = 0;
  if (encode_flags_length_ > 0 && pattern_idx_ >= 0)
    flags = encode_flags_[pattern_idx_ % encode_flags_length_];
  // This class stores flags rather than codes, so sync frames are recognised by flag value. The
  // first four are what codes 3, 9, 1 and 7 stand for in kCodeFlags.
  const bool sync = flags == 0x660000 || flags == 0x860000 || flags == 0xa60000 ||
                    flags == 0xd60000 || (flags == 0xd40000 && temporal_layers_ == 4);
  FillTemporalInfo(key_frame, sync, CurrentLayerId(), timestamp, &last_base_layer_sync_,
                   &timestamp_, &tl0_pic_idx_, info);
}

TemporalLayers* RealTimeTemporalLayersFactory::Create(int max_temporal_layers,
                                                      uint8_t initial_tl0_pic_idx) const {
  return new RealTimeTemporalLayers(max_temporal_layers, initial_tl0_pic_idx);
}

}  // namespace TavixRTC
