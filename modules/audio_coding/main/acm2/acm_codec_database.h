// The fixed table of audio codecs the coding module can send and receive: one
// description, one settings row and one jitter-buffer decoder kind per codec
// id, with lookups, validation and the factory of encoder wrappers.
#pragma once

#include <stdint.h>

#include "modules/audio_coding/main/acm2/acm_common_defs.h"

namespace TavixRTC {

class Config;

namespace acm2 {

class ACMGenericCodec;

class ACMCodecDB {
 public:
  enum { kMaxNumCodecs = 50, kMaxNumPacketSize = 6, kNumCodecs = 23 };

  struct CodecSettings {
    int num_packet_sizes;
    int packet_sizes_samples[kMaxNumPacketSize];
    int basic_block_samples;
    int channel_support;
    bool owns_decoder;
  };

  static int Codec(int codec_id, CodecInst* codec_inst);
  static int CodecId(const CodecInst& codec_inst);
  static int CodecId(const char* payload_name, int frequency, int channels, int rate);
  static int CodecNumber(const CodecInst& codec_inst, int* mirror_id);
  static int ReceiverCodecNumber(const CodecInst& codec_inst, int* mirror_id);
  static int MirrorID(int codec_id);
  static int CodecFreq(int codec_id);
  static int BasicCodingBlock(int codec_id);
  static int ChannelSupport(int codec_id);
  static const int32_t* NetJitterDecoders();
  static bool OwnsDecoder(int codec_id);
  static bool ValidPayloadType(int payload_type);
  static bool IsRateValid(int codec_id, int rate);
  static bool IsISACRateValid(int rate);
  static bool IsILBCRateValid(int rate, int frame_size_samples);
  static bool IsAMRRateValid(int rate);
  static bool IsAMRwbRateValid(int rate);
  static bool IsG7291RateValid(int rate);
  static bool IsOpusRateValid(int rate);
  static bool IsSpeexRateValid(int rate);
  static bool IsCeltRateValid(int rate);
  static bool IsHVXCRateValid(int rate);
  static bool IsHEAACRateValid(int rate);
  // A new wrapper owned by the caller, or null.
  static ACMGenericCodec* CreateCodecInstance(const CodecInst& codec_inst, const Config* config);

  static const CodecInst database_[kMaxNumCodecs];
  static const CodecSettings codec_settings_[kMaxNumCodecs];
  static const int32_t netjitter_decoders_[kMaxNumCodecs];
};

// The codec id of a valid send codec, or -1 (with an error trace for module
// |acm_id|).
int IsValidSendCodec(const CodecInst& send_codec, bool is_primary_encoder, int acm_id,
                     int* mirror_id);

// Case-insensitive name comparison of the codec table.
bool SameCodecName(const char* a, const char* b);

}  // namespace acm2
}  // namespace TavixRTC
