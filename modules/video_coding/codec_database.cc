/*
 * Keeps the codec registrations of a video coding module, together with its one current encoder
 * and one current decoder. For sending, SetSendCodec completes the wanted settings, compares them
 * with the stored ones and either keeps the running encoder or builds another, from the registered
 * external encoder or the factory table. For receiving, registrations fill two maps keyed by
 * payload type, and GetDecoder builds a decoder only when a frame's payload type calls for it. A
 * stored payload type of 0 means that nothing is selected. Coders made by the factories are
 * deleted here, while external ones are only released.
 */
#include "modules/video_coding/codec_database.h"

#include <cstring>

#include "modules/video_coding/codecs/vp8/vp8_decoder.h"
#include "modules/video_coding/codecs/vp8/vp8_encoder.h"
#include "modules/video_coding/codecs/h264/h264_av_codec.h"
#include "modules/video_coding/codecs/h264/h264_hardware_decoder.h"
#include "modules/video_coding/codecs/h264/h264_hardware_encoder.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr int kDefaultMaxPayloadSize = 1440;

// Puts the module id in the upper 16 bits of a trace id, so id 3 becomes 196608. The shift is done
// unsigned because shifting a negative signed value is not portable.
int VcmId(int32_t id) { return static_cast<int>(static_cast<uint32_t>(id) << 16); }

// Null when there is no config or no engine context, so callers must check the result before using
// it.
tavix::media::MediaEngineParameterCollection* Parameters(const Config* config) {
  if (config == nullptr || config->Context() == nullptr) return nullptr;
  return config->Context()->parameter_collection();
}

// Returns the fallback both when there are no parameters and when the key can't be read, so
// callers can't tell those cases apart.
int ReadInt(const Config* config, const char* key, int fallback) {
  tavix::media::MediaEngineParameterCollection* p = Parameters(config);
  int value = fallback;
  if (p == nullptr || !p->GetInt(key, &value)) return fallback;
  return value;
}

}  // namespace

// Hardware encoding needs the live engine mode, no known encoder fault and
// "che.hardware_encoding" set to 1.
bool CanUseHardwareEncoder(const Config* config) {
  tavix::media::MediaEngineParameterCollection* p = Parameters(config);
  if (p == nullptr || p->engine_mode() != 1) return false;
  // The device value is read for the log alone and has no part in the decision.
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "Device type: %d",
             ReadInt(config, "che.audio.magicId", 0));
  // Only a fault flag that is present and true forbids hardware; a missing key counts as no fault.
  bool fault = false;
  if (p->GetBool("che.audio.faultHwEncoder", &fault) && fault) return false;
  // The fallback of -1 makes an unset key count as off: hardware has to be asked for explicitly.
  return ReadInt(config, "che.hardware_encoding", -1) == 1;
}

namespace {

bool CanUseHardwareDecoder(const Config* config) {
  tavix::media::MediaEngineParameterCollection* p = Parameters(config);
  if (p == nullptr || p->engine_mode() != 1) return false;
  return ReadInt(config, "che.hardware_decoding", -1) == 1;
}
}  // namespace

// The table is built on the first call and shared by every database in the process. The returned
// pointer is writable, so changing an entry affects coders created later, while running ones stay
// as they are. An entry may be null; creation then fails for that codec.
VideoCoderFactoryTable* VideoCoderFactories() {
  // H.264 defaults to the composite encoder (hardware when allowed) and the
  // software decoder.
  static VideoCoderFactoryTable table = [] {
    VideoCoderFactoryTable t;
    t.create_h264_encoder = &H264HardwareEncoder::Create;
    t.create_h264_software_decoder = &CreateAVDecoder;
    t.create_h264_hardware_decoder = &H264HardwareDecoder::Create;
    t.create_vp8_encoder = &VP8EncoderImpl::Create;
    t.create_vp8_decoder = &VP8DecoderImpl::Create;
    return t;
  }();
  return &table;
}

// Own-video mode rules out hardware H.264 in both directions, and the flag is also handed to the
// H.264 encoder factory. No config or no environment counts as off.
bool OwnVideoModeOn(const Config* config) {
  if (config == nullptr) return false;
  const BcEngineEnvironment* env = config->Get<BcEnvironmentOption>().environment;
  return env != nullptr && env->OwnVideoMode();
}

// Rows are ordered by rising pixel count, and the last column is width times height, for example
// 25344 for 176x144. CodecSize takes the row index, so moving a row changes what its callers get.
const VCMCodecDataBase::VideoSize VCMCodecDataBase::video_sizes_[11] = {
    {22, "QCIF", 176, 144, 176 * 144},     {31, "HCIF", 264, 216, 264 * 216},
    {39, "QVGA", 320, 240, 320 * 240},     {48, "CIF", 352, 288, 352 * 288},
    {55, "TVR", 512, 320, 512 * 320},      {61, "HVGA", 480, 360, 480 * 360},
    {70, "NHD", 640, 360, 640 * 360},      {77, "VGA", 640, 480, 640 * 480},
    {82, "QFULLHD", 960, 540, 960 * 540},  {90, "WHD", 1280, 720, 1280 * 720},
    {97, "FULLHD,", 1920, 1080, 1920 * 1080},
};

VCMCodecDataBase::VCMCodecDataBase(const Config* config, int32_t id)
    : config_(config), id_(id) {
  // Zeroed settings have payload type 0, which the receive getters read as no codec.
  memset(&send_codec_, 0, sizeof(send_codec_));
  memset(&receive_codec_, 0, sizeof(receive_codec_));
}

VCMCodecDataBase::~VCMCodecDataBase() {
  ResetSender();
  ResetReceiver();
}

// On false neither output is written.
bool VCMCodecDataBase::CodecSize(int index, uint16_t* width, uint16_t* height) {
  if (index < 0 || index >= NumberOfSizes() || width == nullptr || height == nullptr)
    return false;
  *width = video_sizes_[index].width;
  *height = video_sizes_[index].height;
  return true;
}

// Fills in default settings for one entry of the built-in list: 0 is VP8 and 1 is H.264. The
// config is used only for the H.264 key frame interval, and may be null.
bool VCMCodecDataBase::Codec(const Config* config, int list_id, VideoCodec* settings) {
  if (settings == nullptr) return false;
  if (list_id != 0 && list_id != 1) return false;
  // Clearing first also provides the terminating zero for plName, since the strncpy calls below
  // copy at most kPayloadNameSize - 1 characters.
  memset(settings, 0, sizeof(*settings));
  settings->width = 640;
  settings->height = 360;
  settings->startBitrate = 200;
  // Zero leaves the choice to SetSendCodec, which derives a maximum from the picture size; for the
  // 640x360 set here that is 540.
  settings->maxBitrate = 0;
  settings->minBitrate = 30;
  settings->maxFramerate = 15;
  settings->numberOfSimulcastStreams = 0;
  settings->useHardware = 0;
  if (list_id == 0) {
    strncpy(settings->plName, "VP8", kPayloadNameSize - 1);
    settings->codecType = kVideoCodecVP8;
    settings->plType = kVp8PayloadType;
    settings->qpMax = 63;
    VideoCodecVP8& vp8 = settings->codecSpecific.VP8;
    vp8.resilience = 1;
    vp8.numberOfTemporalLayers = 1;
    vp8.denoisingOn = true;
    vp8.errorConcealmentOn = false;
    vp8.automaticResizeOn = false;
    vp8.frameDroppingOn = false;
    vp8.keyFrameInterval = 10;
  } else {
    strncpy(settings->plName, "H264", kPayloadNameSize - 1);
    settings->codecType = kVideoCodecH264;
    settings->plType = kH264PayloadType;
    settings->qpMax = 37;
    VideoCodecH264& h264 = settings->codecSpecific.H264;
    h264.profile = 0;
    h264.frameDroppingOn = true;
    h264.keyFrameInterval = ReadInt(config, "che.video.h264KeyFrameInterval", 0);
  }
  return true;
}

// Searches the built-in list by type, using the overload that takes a list index. Each try
// overwrites settings, so after a false return it may hold the defaults of another codec.
bool VCMCodecDataBase::Codec(const Config* config, VideoCodecType codec_type,
                             VideoCodec* settings) {
  for (int i = 0; i < NumberOfCodecs(); ++i) {
    if (Codec(config, i, settings) && settings->codecType == static_cast<uint32_t>(codec_type))
      return true;
  }
  return false;
}

// send_codec_ keeps its old values, which does no harm: the getters and RequiresEncoderReset look
// at ptr_encoder_ first.
void VCMCodecDataBase::ResetSender() {
  DeleteEncoder();
  periodic_key_frames_ = false;
}

bool VCMCodecDataBase::UseHardwareH264Encode() const {
  // The hardware encoder is always supported here; the parameters decide.
  if (!CanUseHardwareEncoder(config_) || OwnVideoModeOn(config_)) return false;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, VcmId(id_), "H264 Hardware Encode");
  return true;
}

// Makes the given codec the current one, reusing the running encoder where possible. Bad arguments
// are refused before any state changes, but a failure while building leaves no encoder at all,
// since the old one is already gone by then. The callback must not be null.
bool VCMCodecDataBase::SetSendCodec(const VideoCodec* send_codec, int number_of_cores,
                                    int max_payload_size,
                                    VCMEncodedFrameCallback* encoded_frame_callback) {
  if (send_codec == nullptr) return false;
  if (number_of_cores < 1 || number_of_cores > 32) return false;
  if (send_codec->plType == 0) return false;
  if (send_codec->startBitrate > 1000000) return false;
  if (send_codec->codecType == kVideoCodecUnknown) return false;
  if (max_payload_size < 1) max_payload_size = kDefaultMaxPayloadSize;

  // A newly registered external encoder doesn't show in the settings, so this flag forces the
  // rebuild. It is cleared only after a rebuild has fully succeeded.
  bool reset_required = pending_encoder_reset_;
  if (number_of_cores_ != number_of_cores || max_payload_size_ != max_payload_size) {
    number_of_cores_ = number_of_cores;
    max_payload_size_ = max_payload_size;
    reset_required = true;
  }

  // The missing values are filled in on a copy, so that completed settings are compared with
  // completed ones. Otherwise a caller passing maxBitrate 0 each time would never match the stored
  // 540 and would restart the encoder on every call.
  VideoCodec new_send_codec;
  memcpy(&new_send_codec, send_codec, sizeof(new_send_codec));
  if (new_send_codec.maxBitrate == 0) {
    // Both limits are exclusive: 640x480 is exactly 307200 pixels and gets 540, 1280x720 gets 900,
    // 320x240 with 76800 just reaches 540, and 176x144 gets 360.
    const uint32_t pixels = static_cast<uint32_t>(new_send_codec.width) * new_send_codec.height;
    if (pixels > 307200)
      new_send_codec.maxBitrate = 900;
    else if (pixels > 76799)
      new_send_codec.maxBitrate = 540;
    else
      new_send_codec.maxBitrate = 360;
  }
  // A start rate of 1000 for a 640x360 stream with no maximum of its own is lowered to 540.
  if (new_send_codec.startBitrate > new_send_codec.maxBitrate)
    new_send_codec.startBitrate = new_send_codec.maxBitrate;
  // Coders that were handed no options of their own read the module's, which
  // carry the engine's own-video mode.
  if (new_send_codec.extra_options == nullptr) new_send_codec.extra_options = config_;
  if (new_send_codec.codecType == kVideoCodecH264 && UseHardwareH264Encode())
    new_send_codec.useHardware = 1;
  new_send_codec.registrationMark = 0;

  // The comparison has to run before the copy below overwrites the stored settings it reads.
  if (!reset_required) reset_required = RequiresEncoderReset(new_send_codec);
  memcpy(&send_codec_, &new_send_codec, sizeof(send_codec_));

  // Getting here without a reset implies a live encoder, because RequiresEncoderReset returns true
  // when there is none.
  if (!reset_required) {
    encoded_frame_callback->SetPayloadType(send_codec_.plType);
    return ptr_encoder_->RegisterEncodeCallback(encoded_frame_callback) >= 0;
  }

  DeleteEncoder();
  // The external encoder is used only for the payload type it was registered with; any other type
  // goes to the factories.
  if (send_codec_.plType == external_payload_type_ && external_encoder_ != nullptr) {
    ptr_encoder_ = new VCMGenericEncoder(config_, *external_encoder_, internal_source_);
    current_enc_is_external_ = true;
  } else {
    ptr_encoder_ = CreateEncoder(static_cast<VideoCodecType>(send_codec_.codecType));
    current_enc_is_external_ = false;
    if (ptr_encoder_ == nullptr) {
      Trace::Add(kTraceError, kTraceVideoCoding, VcmId(id_), "Failed to create encoder: %s.",
                 send_codec_.plName);
      return false;
    }
  }
  encoded_frame_callback->SetPayloadType(send_codec_.plType);
  // DeleteEncoder on failure resets ptr_encoder_ to null, so the SendCodec getters report no codec
  // and the next call builds afresh.
  if (ptr_encoder_->InitEncode(&send_codec_, number_of_cores_, max_payload_size_) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, VcmId(id_), "Failed to initialize encoder: %s.",
               send_codec_.plName);
    DeleteEncoder();
    return false;
  }
  if (ptr_encoder_->RegisterEncodeCallback(encoded_frame_callback) < 0) {
    DeleteEncoder();
    return false;
  }
  // The setting lives in the wrapper, so each new one must be given the remembered value.
  ptr_encoder_->SetPeriodicKeyFrames(periodic_key_frames_);
  pending_encoder_reset_ = false;
  return true;
}

// The encoder pointer decides, not send_codec_, which after a failed SetSendCodec still holds the
// settings that were tried.
bool VCMCodecDataBase::SendCodec(VideoCodec* current_send_codec) const {
  Trace::Add(kTraceApiCall, kTraceVideoCoding, VcmId(id_), "SendCodec");
  if (ptr_encoder_ == nullptr || current_send_codec == nullptr) return false;
  memcpy(current_send_codec, &send_codec_, sizeof(send_codec_));
  return true;
}

VideoCodecType VCMCodecDataBase::SendCodec() const {
  Trace::Add(kTraceApiCall, kTraceVideoCoding, VcmId(id_), "SendCodec type");
  if (ptr_encoder_ == nullptr) return kVideoCodecUnknown;
  return static_cast<VideoCodecType>(send_codec_.codecType);
}

bool VCMCodecDataBase::DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec) {
  *was_send_codec = false;
  if (external_payload_type_ != payload_type) return false;
  if (send_codec_.plType == payload_type) {
    // This must come before current_enc_is_external_ is cleared: DeleteEncoder reads that flag,
    // and with false it would delete an encoder that belongs to the host.
    DeleteEncoder();
    memset(&send_codec_, 0, sizeof(send_codec_));
    current_enc_is_external_ = false;
    *was_send_codec = true;
  }
  external_payload_type_ = 0;
  external_encoder_ = nullptr;
  internal_source_ = false;
  return true;
}

// There is a single slot, so a second registration replaces the first. A running encoder is not
// touched here; the next SetSendCodec makes the switch. The encoder remains the caller's property.
bool VCMCodecDataBase::RegisterExternalEncoder(VideoEncoder* external_encoder,
                                               uint8_t payload_type, bool internal_source) {
  external_encoder_ = external_encoder;
  external_payload_type_ = payload_type;
  internal_source_ = internal_source;
  pending_encoder_reset_ = true;
  return true;
}

// Tells whether the new settings differ from the stored ones in a way the running encoder can't
// take over. startBitrate and maxFramerate are left out on purpose of this list, so changing only
// those keeps the encoder.
bool VCMCodecDataBase::RequiresEncoderReset(const VideoCodec& c) {
  if (ptr_encoder_ == nullptr) return true;
  const VideoCodec& s = send_codec_;
  if (c.codecType != s.codecType || strcmp(c.plName, s.plName) != 0 || c.plType != s.plType ||
      c.width != s.width || c.height != s.height || c.lowStreamWidth != s.lowStreamWidth ||
      c.lowStreamHeight != s.lowStreamHeight || c.lowStreamBitrate != s.lowStreamBitrate ||
      c.lowStreamFramerate != s.lowStreamFramerate || c.maxBitrate != s.maxBitrate ||
      c.minBitrate != s.minBitrate || c.qpMax != s.qpMax ||
      c.numberOfSimulcastStreams != s.numberOfSimulcastStreams || c.mode != s.mode ||
      c.extra_options != s.extra_options)
    return true;
  // The types are known to be equal at this point, so only the part belonging to that codec needs
  // comparing.
  switch (c.codecType) {
    case kVideoCodecVP8:
      if (memcmp(&c.codecSpecific.VP8, &s.codecSpecific.VP8, sizeof(c.codecSpecific.VP8)) != 0)
        return true;
      break;
    case kVideoCodecH264:
      if (memcmp(&c.codecSpecific.H264, &s.codecSpecific.H264, sizeof(c.codecSpecific.H264)) !=
          0)
        return true;
      break;
    case kVideoCodecUnknown:
      return true;
    default:
      break;
  }
  // The second bound keeps the loop inside the array even if the stream count is larger than it.
  for (int i = 0; i < c.numberOfSimulcastStreams && i < kMaxSimulcastStreams; ++i) {
    if (memcmp(&c.simulcastStream[i], &s.simulcastStream[i], sizeof(c.simulcastStream[i])) != 0)
      return true;
  }
  return false;
}

// Returns null for a type without a factory. Otherwise both the wrapper and the encoder inside
// pass to the caller, and DeleteEncoder frees the two as long as current_enc_is_external_ is
// false.
VCMGenericEncoder* VCMCodecDataBase::CreateEncoder(VideoCodecType type) const {
  VideoEncoder* encoder = nullptr;
  const VideoCoderFactoryTable* factories = VideoCoderFactories();
  switch (type) {
    case kVideoCodecH264:
      if (factories->create_h264_encoder != nullptr)
        encoder = factories->create_h264_encoder(config_, OwnVideoModeOn(config_));
      break;
    case kVideoCodecVP8:
      if (factories->create_vp8_encoder != nullptr) encoder = factories->create_vp8_encoder();
      break;
    default:
      break;
  }
  if (encoder == nullptr) return nullptr;
  return new VCMGenericEncoder(config_, *encoder, false);
}

void VCMCodecDataBase::DeleteEncoder() {
  if (ptr_encoder_ == nullptr) return;
  ptr_encoder_->Release();
  // The encoder is fetched through the wrapper, so it has to go first, while the wrapper still
  // exists.
  if (!current_enc_is_external_) delete ptr_encoder_->encoder();
  delete ptr_encoder_;
  ptr_encoder_ = nullptr;
}

// The wish is remembered even with no encoder present, and SetSendCodec applies it to the next one
// it builds.
bool VCMCodecDataBase::SetPeriodicKeyFrames(bool enable) {
  periodic_key_frames_ = enable;
  if (ptr_encoder_ != nullptr) return ptr_encoder_->SetPeriodicKeyFrames(enable) == 0;
  return true;
}

// --- Receive codecs ---

bool VCMCodecDataBase::RegisterReceiveCodec(const VideoCodec* receive_codec,
                                            int number_of_cores, bool require_key_frame) {
  if (receive_codec == nullptr || number_of_cores < 0) return false;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, VcmId(id_),
             "Codec: %s, Payload type %d, Height %d, Width %d, Bitrate %d,Framerate %d.",
             receive_codec->plName, receive_codec->plType, receive_codec->height,
             receive_codec->width, receive_codec->startBitrate, receive_codec->maxFramerate);
  // Removing the old entry first makes a repeated registration a replacement. It also means that a
  // call with an unknown codec type ends with the payload type unregistered.
  DeregisterReceiveCodec(receive_codec->plType);
  if (receive_codec->codecType == kVideoCodecUnknown) return false;
  VideoCodec settings = *receive_codec;
  if (settings.extra_options == nullptr) settings.extra_options = config_;
  dec_map_[receive_codec->plType].reset(
      new VCMDecoderMapItem(settings, number_of_cores, require_key_frame));
  return true;
}

bool VCMCodecDataBase::DeregisterReceiveCodec(uint8_t payload_type) {
  auto it = dec_map_.find(payload_type);
  if (it == dec_map_.end()) return false;
  dec_map_.erase(it);
  // Zeroing the current settings makes GetDecoder see a change of payload type, so after a new
  // registration the next frame gets a decoder built from the new settings.
  if (receive_codec_.plType == payload_type) {
    memset(&receive_codec_, 0, sizeof(receive_codec_));
    current_dec_is_external_ = false;
  }
  return true;
}

// Replaces an earlier entry for the same payload type. This entry alone is not enough to decode:
// GetDecoder also wants a receive codec registered for that type, which supplies the settings.
bool VCMCodecDataBase::RegisterExternalDecoder(VideoDecoder* external_decoder,
                                               uint8_t payload_type,
                                               bool internal_render_timing) {
  dec_external_map_[payload_type].reset(
      new VCMExtDecoderMapItem(external_decoder, payload_type, internal_render_timing));
  return true;
}

bool VCMCodecDataBase::DeregisterExternalDecoder(uint8_t payload_type) {
  auto it = dec_external_map_.find(payload_type);
  if (it == dec_external_map_.end()) return false;
  // The decoder itself belongs to the host and is never deleted here.
  if (ptr_decoder_ != nullptr && receive_codec_.plType == payload_type) {
    // Must precede DeregisterReceiveCodec, which zeroes the payload type that the condition tests.
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
  }
  // This erases from the other map, so the iterator held here stays valid.
  DeregisterReceiveCodec(payload_type);
  dec_external_map_.erase(it);
  return true;
}

bool VCMCodecDataBase::ReceiveCodec(VideoCodec* current_receive_codec) const {
  if (current_receive_codec == nullptr || receive_codec_.plType == 0) return false;
  memcpy(current_receive_codec, &receive_codec_, sizeof(receive_codec_));
  return true;
}

VideoCodecType VCMCodecDataBase::ReceiveCodec() const {
  if (receive_codec_.plType == 0) return kVideoCodecUnknown;
  return static_cast<VideoCodecType>(receive_codec_.codecType);
}

// The result is borrowed from the map and becomes invalid once the payload type is registered
// again or removed.
const VCMDecoderMapItem* VCMCodecDataBase::FindDecoderItem(uint8_t payload_type) const {
  auto it = dec_map_.find(payload_type);
  return it == dec_map_.end() ? nullptr : it->second.get();
}

const VCMExtDecoderMapItem* VCMCodecDataBase::FindExternalDecoderItem(
    uint8_t payload_type) const {
  auto it = dec_external_map_.find(payload_type);
  return it == dec_external_map_.end() ? nullptr : it->second.get();
}

bool VCMCodecDataBase::UseHardwareH264Decode() const {
  if (!CanUseHardwareDecoder(config_) || OwnVideoModeOn(config_)) return false;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, VcmId(id_), "H264 Hardware Decode");
  return true;
}

void VCMCodecDataBase::ResetReceiver() {
  // The wrapper itself knows whether its decoder is external, so unlike on the sending side the
  // member flag plays no part in the release.
  ReleaseDecoder(ptr_decoder_);
  ptr_decoder_ = nullptr;
  memset(&receive_codec_, 0, sizeof(receive_codec_));
  dec_map_.clear();
  dec_external_map_.clear();
  current_dec_is_external_ = false;
}

// Returns the decoder for a frame, switching when its payload type differs from the current one.
// The database keeps ownership, and a later switch, reset or deregistration makes the pointer
// invalid. When a switch is needed the callback must not be null.
VCMGenericDecoder* VCMCodecDataBase::GetDecoder(uint8_t payload_type,
                                                VCMDecodedFrameCallback* callback) {
  // Type 0 asks for whatever decoder is current, which may be null.
  if (payload_type == receive_codec_.plType || payload_type == 0) return ptr_decoder_;
  // A frame naming a payload type nobody registered (a damaged or forged one)
  // has no decoder; the current one keeps its pictures for the frames after it.
  if (FindDecoderItem(payload_type) == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, VcmId(id_), "Unknown payload type: %u", payload_type);
    return nullptr;
  }
  if (ptr_decoder_ != nullptr) {
    // The old decoder goes before the new one is made. If creation then fails, the zeroed settings
    // let the next frame with this payload type try again instead of matching here.
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
    memset(&receive_codec_, 0, sizeof(receive_codec_));
  }
  ptr_decoder_ = CreateAndInitDecoder(payload_type, &receive_codec_, &current_dec_is_external_);
  if (ptr_decoder_ == nullptr) return nullptr;
  // The user hears of the new codec before the decoder is given its callback, and so ahead of the
  // pictures it delivers there.
  VCMReceiveCallback* receive_callback = callback->UserReceiveCallback();
  if (receive_callback != nullptr) receive_callback->IncomingCodecChanged(receive_codec_);
  if (ptr_decoder_->RegisterDecodeCompleteCallback(callback) < 0) {
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
    memset(&receive_codec_, 0, sizeof(receive_codec_));
    return nullptr;
  }
  return ptr_decoder_;
}

// Builds and initializes a decoder from the registered settings. new_codec is written only on
// success, which lets GetDecoder pass receive_codec_ directly and still find it zeroed after a
// failure.
VCMGenericDecoder* VCMCodecDataBase::CreateAndInitDecoder(uint8_t payload_type,
                                                          VideoCodec* new_codec,
                                                          bool* external) const {
  const VCMDecoderMapItem* decoder_item = FindDecoderItem(payload_type);
  if (decoder_item == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, VcmId(id_), "Unknown payload type: %u",
               payload_type);
    return nullptr;
  }
  VCMGenericDecoder* ptr_decoder = nullptr;
  const VCMExtDecoderMapItem* external_dec_item = FindExternalDecoderItem(payload_type);
  // An external decoder takes precedence over the hardware one. The hardware check comes last
  // because it writes a log line when it says yes.
  const bool hardware = decoder_item->settings->codecType == kVideoCodecH264 &&
                        external_dec_item == nullptr && UseHardwareH264Decode();
  if (external_dec_item != nullptr) {
    ptr_decoder = new VCMGenericDecoder(*external_dec_item->external_decoder_instance, id_, true);
    *external = true;
  } else {
    VideoDecoder* decoder = nullptr;
    const VideoCoderFactoryTable* factories = VideoCoderFactories();
    switch (decoder_item->settings->codecType) {
      case kVideoCodecH264:
        // There is no falling back from hardware to software: if hardware is chosen and its
        // factory is null, creation fails.
        if (hardware && factories->create_h264_hardware_decoder != nullptr) {
          decoder = factories->create_h264_hardware_decoder();
        } else if (!hardware && factories->create_h264_software_decoder != nullptr) {
          decoder = factories->create_h264_software_decoder();
        }
        break;
      case kVideoCodecVP8:
        if (factories->create_vp8_decoder != nullptr) decoder = factories->create_vp8_decoder();
        break;
      default:
        break;
    }
    if (decoder != nullptr) ptr_decoder = new VCMGenericDecoder(*decoder, id_, false);
    *external = false;
    if (ptr_decoder == nullptr) {
      Trace::Add(kTraceError, kTraceVideoCoding, VcmId(id_),
                 "CreateDecoder %p failed for payload type: %u", static_cast<void*>(decoder),
                 payload_type);
      return nullptr;
    }
  }
  if (ptr_decoder->InitDecode(decoder_item->settings.get(), decoder_item->number_of_cores) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, VcmId(id_),
               "InitDecode %p failed for payload type: %u settings %p cores %d",
               static_cast<void*>(ptr_decoder), payload_type,
               static_cast<void*>(decoder_item->settings.get()), decoder_item->number_of_cores);
    // Frees a decoder made above together with its wrapper, but leaves an external one to its
    // host.
    ReleaseDecoder(ptr_decoder);
    return nullptr;
  }
  memcpy(new_codec, decoder_item->settings.get(), sizeof(VideoCodec));
  // The mark goes into the reported copy only; the registered settings stay as the caller gave
  // them.
  if (hardware) new_codec->useHardware = 1;
  return ptr_decoder;
}

void VCMCodecDataBase::ReleaseDecoder(VCMGenericDecoder* decoder) const {
  if (decoder == nullptr) return;
  decoder->Release();
  // The reference comes from the wrapper, so the decoder must be deleted before it.
  if (!decoder->External()) delete &decoder->decoder();
  delete decoder;
}

// Null when there is no current decoder or it yields no copy. The new wrapper belongs to the
// caller and is not recorded here.
VCMGenericDecoder* VCMCodecDataBase::CreateDecoderCopy() const {
  if (ptr_decoder_ == nullptr) return nullptr;
  VideoDecoder* decoder_copy = ptr_decoder_->decoder().Copy();
  if (decoder_copy == nullptr) return nullptr;
  return new VCMGenericDecoder(*decoder_copy, id_, ptr_decoder_->External());
}

void VCMCodecDataBase::CopyDecoder(const VCMGenericDecoder& decoder) {
  // Copying first means that a decoder that can't be copied leaves the current one in place.
  VideoDecoder* decoder_copy = decoder.decoder().Copy();
  if (decoder_copy == nullptr) return;
  // Read before the release below destroys the wrapper that holds it, then carried over so that
  // pictures keep reaching the same receiver.
  VCMDecodedFrameCallback* callback =
      ptr_decoder_ != nullptr ? ptr_decoder_->DecodeCompleteCallback() : nullptr;
  ReleaseDecoder(ptr_decoder_);
  ptr_decoder_ = new VCMGenericDecoder(*decoder_copy, id_, decoder.External());
  if (callback != nullptr && ptr_decoder_->RegisterDecodeCompleteCallback(callback) < 0) {
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
  }
}

// Built-in decoders always allow it, while an external one answers with the flag given at its
// registration.
bool VCMCodecDataBase::SupportsRenderScheduling() const {
  if (!current_dec_is_external_) return true;
  const VCMExtDecoderMapItem* item = FindExternalDecoderItem(receive_codec_.plType);
  return item == nullptr || item->internal_render_timing;
}

// Hands out the total in stream order, filling each stream to its maximum before the next gets
// anything. A total of 1000000 over maxima of 200, 500 and 900 gives 200000, 500000 and 300000.
// With only the first two streams, the remaining 300000 is assigned to none.
std::vector<uint32_t> AllocateStreamBitrates(uint32_t total_bitrate,
                                             const SimulcastStream* streams,
                                             size_t number_of_streams) {
  // Without streams the whole total forms a single entry, and the streams pointer is not read.
  if (number_of_streams == 0) return std::vector<uint32_t>(1, total_bitrate);
  std::vector<uint32_t> bitrates(number_of_streams, 0);
  uint32_t left = total_bitrate;
  for (size_t i = 0; i < number_of_streams && left > 0; ++i) {
    // Widened to 64 bits because the maximum times 1000 can exceed 32 bits, as 5000000 does.
    // Narrowing below is harmless, as it happens only when the value is less than what is left.
    const uint64_t max_bps = static_cast<uint64_t>(streams[i].maxBitrate) * 1000;
    const uint32_t share = max_bps < left ? static_cast<uint32_t>(max_bps) : left;
    bitrates[i] = share;
    left -= share;
  }
  return bitrates;
}

}  // namespace TavixRTC
