// Temporal layering for the VP8 encoder: which buffers each frame may use
// and refresh, in libvpx encode-flag bits, and the temporal fields of the
// frame's codec information.
#pragma once

#include <cstdint>

#include <vpx/vpx_encoder.h>

#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {

class TemporalLayers {
 public:
  // Made through the option of type Factory in the codec settings'
  // extra options; the default one makes the fixed default pattern.
  struct Factory {
    Factory() {}
    virtual ~Factory() {}
    virtual TemporalLayers* Create(int temporal_layers, uint8_t initial_tl0_pic_idx) const;
  };

  virtual ~TemporalLayers() {}
  virtual int EncodeFlags(uint32_t timestamp) = 0;
  virtual bool ConfigureBitrates(int bitrate_kbit, int max_bitrate_kbit, int framerate,
                                 vpx_codec_enc_cfg_t* cfg) = 0;
  virtual void PopulateCodecSpecific(bool key_frame, CodecSpecificInfoVP8* vp8_info,
                                     uint32_t timestamp) = 0;
  virtual void FrameEncoded(unsigned int size, uint32_t timestamp) = 0;
  virtual int CurrentLayerId() const = 0;
};

// The layering a receiver may thin: up to four layers in a fixed 8- or
// 16-frame code cycle.
class DefaultTemporalLayers : public TemporalLayers {
 public:
  DefaultTemporalLayers(int number_of_temporal_layers, uint8_t initial_tl0_pic_idx);

  int EncodeFlags(uint32_t timestamp) override;
  bool ConfigureBitrates(int bitrate_kbit, int max_bitrate_kbit, int framerate,
                         vpx_codec_enc_cfg_t* cfg) override;
  void PopulateCodecSpecific(bool key_frame, CodecSpecificInfoVP8* vp8_info,
                             uint32_t timestamp) override;
  void FrameEncoded(unsigned int, uint32_t) override {}
  int CurrentLayerId() const override;

  // The libvpx flags of one code of the pattern (0 for codes above 12).
  static int FlagsOfCode(int code);

 private:
  int CurrentCode() const;

  int number_of_temporal_layers_;
  int temporal_ids_length_ = 0;
  int temporal_ids_[8] = {0};
  int temporal_pattern_length_ = 0;
  int temporal_pattern_[16] = {0};
  uint8_t tl0_pic_idx_;
  uint8_t pattern_idx_ = 255;
  uint32_t timestamp_ = 0;
  bool last_base_layer_sync_ = false;
};

// The layering that follows the frame rate: 3 layers from 24 frames per
// second (kept down to 20), 2 above 9, else 1.
class RealTimeTemporalLayers : public TemporalLayers {
 public:
  RealTimeTemporalLayers(int max_num_temporal_layers, uint8_t initial_tl0_pic_idx);

  int EncodeFlags(uint32_t timestamp) override;
  bool ConfigureBitrates(int bitrate_kbit, int max_bitrate_kbit, int framerate,
                         vpx_codec_enc_cfg_t* cfg) override;
  void PopulateCodecSpecific(bool key_frame, CodecSpecificInfoVP8* vp8_info,
                             uint32_t timestamp) override;
  void FrameEncoded(unsigned int, uint32_t) override {}
  int CurrentLayerId() const override;

  int layers() const { return temporal_layers_; }

 private:
  int temporal_layers_ = 1;
  int max_temporal_layers_;
  uint32_t tl0_pic_idx_;
  int pattern_idx_ = -1;
  uint32_t timestamp_ = 0;
  bool last_base_layer_sync_ = false;
  const int* temporal_ids_ = nullptr;
  int temporal_ids_length_ = 0;
  const int* encode_flags_ = nullptr;
  int encode_flags_length_ = 0;
};

struct RealTimeTemporalLayersFactory : public TemporalLayers::Factory {
  TemporalLayers* Create(int max_temporal_layers, uint8_t initial_tl0_pic_idx) const override;
};

}  // namespace TavixRTC
