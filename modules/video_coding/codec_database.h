// The send half's registry of codecs: the defaults of the two built-in codecs,
// the current send codec and its encoder, and when the encoder must be made anew.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "modules/video_coding/generic_decoder.h"
#include "modules/video_coding/generic_encoder.h"
#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {

class Config;

// Where the built-in encoders come from; the codec issues fill the table. An
// empty entry makes creation fail.
struct VideoCoderFactoryTable {
  VideoEncoder* (*create_vp8_encoder)() = nullptr;
  // Decides itself between the hardware and the software path.
  VideoEncoder* (*create_h264_encoder)(const Config* config, bool custom_fec) = nullptr;
  // The receive side's decoders: VP8, the software and the hardware H.264 paths.
  VideoDecoder* (*create_vp8_decoder)() = nullptr;
  VideoDecoder* (*create_h264_software_decoder)() = nullptr;
  VideoDecoder* (*create_h264_hardware_decoder)() = nullptr;
};
VideoCoderFactoryTable* VideoCoderFactories();

// Splits |total_bitrate| (bit/s) over the simulcast streams in order, each
// up to its maximum; with no streams the whole bitrate is the one element.
std::vector<uint32_t> AllocateStreamBitrates(uint32_t total_bitrate,
                                             const SimulcastStream* streams,
                                             size_t number_of_streams);

// Whether the system's own FEC video mode is on for this configuration.
bool OwnVideoModeOn(const Config* config);

// Whether the configuration allows the hardware H.264 encoder.
bool CanUseHardwareEncoder(const Config* config);

// A registered receive codec.
struct VCMDecoderMapItem {
  VCMDecoderMapItem(const VideoCodec& settings, int number_of_cores, bool require_key_frame)
      : settings(new VideoCodec(settings)),
        number_of_cores(number_of_cores),
        require_key_frame(require_key_frame) {}
  std::unique_ptr<VideoCodec> settings;
  int number_of_cores;
  bool require_key_frame;
};

// A decoder the host supplies (not owned).
struct VCMExtDecoderMapItem {
  VCMExtDecoderMapItem(VideoDecoder* decoder, uint8_t payload_type, bool internal_render_timing)
      : payload_type(payload_type),
        external_decoder_instance(decoder),
        internal_render_timing(internal_render_timing) {}
  uint8_t payload_type;
  VideoDecoder* external_decoder_instance;
  bool internal_render_timing;
};

class VCMCodecDataBase {
 public:
  VCMCodecDataBase(const Config* config, int32_t id);
  ~VCMCodecDataBase();

  static int NumberOfCodecs() { return 2; }
  static int NumberOfSizes() { return 11; }
  static bool CodecSize(int index, uint16_t* width, uint16_t* height);
  static bool Codec(const Config* config, int list_id, VideoCodec* settings);
  static bool Codec(const Config* config, VideoCodecType codec_type, VideoCodec* settings);

  void ResetSender();
  bool SetSendCodec(const VideoCodec* send_codec, int number_of_cores, int max_payload_size,
                    VCMEncodedFrameCallback* encoded_frame_callback);
  bool SendCodec(VideoCodec* current_send_codec) const;
  VideoCodecType SendCodec() const;
  bool DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec);
  bool RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type,
                               bool internal_source);
  VCMGenericEncoder* GetEncoder() { return ptr_encoder_; }
  bool SetPeriodicKeyFrames(bool enable);

  // --- Receive codecs (the decoders themselves are made by the receive side) ---
  bool RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores,
                            bool require_key_frame);
  bool DeregisterReceiveCodec(uint8_t payload_type);
  bool RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type,
                               bool internal_render_timing);
  bool DeregisterExternalDecoder(uint8_t payload_type);
  bool DecoderRegistered() const { return !dec_map_.empty(); }
  bool ReceiveCodec(VideoCodec* current_receive_codec) const;
  VideoCodecType ReceiveCodec() const;
  const VCMDecoderMapItem* FindDecoderItem(uint8_t payload_type) const;
  const VCMExtDecoderMapItem* FindExternalDecoderItem(uint8_t payload_type) const;
  // Whether H.264 is decoded on the hardware path.
  bool UseHardwareH264Decode() const;
  void ResetReceiver();
  // The decoder for |payload_type|, made and initialised when the payload
  // type changes; 0 or the current payload type answers the current one.
  VCMGenericDecoder* GetDecoder(uint8_t payload_type, VCMDecodedFrameCallback* callback);
  // A copy of the current decoder (for the dual receiver), or null.
  VCMGenericDecoder* CreateDecoderCopy() const;
  // The current decoder becomes a copy of |decoder|, keeping its callback.
  void CopyDecoder(const VCMGenericDecoder& decoder);
  void ReleaseDecoder(VCMGenericDecoder* decoder) const;
  bool SupportsRenderScheduling() const;

 private:
  struct VideoSize {
    int id;
    const char* name;
    uint16_t width;
    uint16_t height;
    int pixels;
  };
  static const VideoSize video_sizes_[11];

  VCMGenericDecoder* CreateAndInitDecoder(uint8_t payload_type, VideoCodec* new_codec,
                                          bool* external) const;
  VCMGenericEncoder* CreateEncoder(VideoCodecType type) const;
  void DeleteEncoder();
  bool RequiresEncoderReset(const VideoCodec& send_codec);
  bool UseHardwareH264Encode() const;

  const Config* config_;
  int32_t id_;
  int number_of_cores_ = 0;
  int max_payload_size_ = 1440;
  bool periodic_key_frames_ = false;
  bool pending_encoder_reset_ = true;
  bool current_enc_is_external_ = false;
  VideoCodec send_codec_;
  uint8_t external_payload_type_ = 0;
  VideoEncoder* external_encoder_ = nullptr;
  bool internal_source_ = false;
  VCMGenericEncoder* ptr_encoder_ = nullptr;
  VideoCodec receive_codec_;
  bool current_dec_is_external_ = false;
  VCMGenericDecoder* ptr_decoder_ = nullptr;
  std::map<uint8_t, std::unique_ptr<VCMDecoderMapItem>> dec_map_;
  std::map<uint8_t, std::unique_ptr<VCMExtDecoderMapItem>> dec_external_map_;
};

}  // namespace TavixRTC
