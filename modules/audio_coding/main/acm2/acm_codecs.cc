#include "modules/audio_coding/main/acm2/acm_codecs.h"

#include <cstring>
#include <vector>

#include "modules/audio_coding/common/acm_hw_aac_encoder.h"
#include "modules/audio_coding/common/audio_file_pcm_buffer.h"
#include "modules/audio_coding/main/acm2/acm_codec_database.h"
#include "modules/audio_coding/main/acm2/acm_speech_encoders.h"
#include "speech_codecs/aac/src/aac_interface.h"
#include "speech_codecs/g711/g711_interface.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/opus/opus_interface.h"
#include "speech_codecs/pcm16b/pcm16b.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace acm2 {

namespace {

constexpr unsigned kAacFifoCapacity = 50000;

G722EncInst* G722(void* p) { return static_cast<G722EncInst*>(p); }

// "che.audio.magicId" values that keep the "HWAAC" row on the software encoder.
bool SoftwareAacMagicId(int id) {
  return (id >= 1000 && id <= 1003) || (id >= 1100 && id <= 1103) || (id >= 1201 && id <= 1205);
}

}  // namespace

// ---- L16 ----------------------------------------------------------------------

ACMPCM16B::ACMPCM16B(int16_t codec_id) : sampling_freq_hz_(ACMCodecDB::CodecFreq(codec_id)) {
  codec_id_ = codec_id;
}

int16_t ACMPCM16B::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  const int n = FrameSamples();
  if (2 * n > room) return -1;
  *length = TavixRtcPcm16b_Encode(in_audio_ + in_audio_ix_read_, static_cast<int16_t>(n), bitstream);
  if (*length < 0) return -1;
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + n);
  return *length;
}

void ACMPCM16B::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

// ---- G.711 --------------------------------------------------------------------

namespace {

// G.711 writes its codes as 16-bit words; the frame goes through a word buffer.
int16_t EncodeG711(bool mu_law, const int16_t* pcm, int n, uint8_t* bitstream, int room) {
  if (n > room) return -1;
  std::vector<int16_t> words(static_cast<size_t>(n + 1) / 2 + 1);
  const int16_t bytes = mu_law ? TavixRtcG711_EncodeU(nullptr, pcm, static_cast<int16_t>(n), words.data())
                               : TavixRtcG711_EncodeA(nullptr, pcm, static_cast<int16_t>(n), words.data());
  if (bytes < 0) return -1;
  std::memcpy(bitstream, words.data(), static_cast<size_t>(bytes));
  return bytes;
}

}  // namespace

int16_t ACMPCMU::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  *length = EncodeG711(true, in_audio_ + in_audio_ix_read_, FrameSamples(), bitstream, room);
  if (*length < 0) return -1;
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + FrameSamples());
  return *length;
}

int16_t ACMPCMA::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  *length = EncodeG711(false, in_audio_ + in_audio_ix_read_, FrameSamples(), bitstream, room);
  if (*length < 0) return -1;
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + FrameSamples());
  return *length;
}

void ACMPCMU::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

// ---- G.722 --------------------------------------------------------------------

ACMG722::ACMG722(int16_t codec_id) : encoders_{nullptr, nullptr} { codec_id_ = codec_id; }

ACMG722::~ACMG722() {
  for (void*& e : encoders_) {
    if (e) TavixRtcG722_FreeEncoder(G722(e));
    e = nullptr;
  }
}

int32_t ACMG722::Add10MsDataSafe(uint32_t timestamp, const int16_t* data,
                                 uint16_t length_per_channel, uint8_t audio_channel) {
  // G.722's RTP clock runs at half its sampling rate.
  return ACMGenericCodec::Add10MsDataSafe(timestamp >> 1, data, length_per_channel, audio_channel);
}

int16_t ACMG722::InternalCreateEncoder() {
  G722EncInst* inst = nullptr;
  if (TavixRtcG722_CreateEncoder(&inst) < 0 || !inst) return -1;
  encoders_[0] = inst;
  return 0;
}

int16_t ACMG722::InternalInitEncoder(TavixRtcACMCodecParams* params) {
  if (params->codec_inst.channels == 2) {
    if (!encoders_[1]) {
      G722EncInst* inst = nullptr;
      if (TavixRtcG722_CreateEncoder(&inst) < 0 || !inst) return -1;
      encoders_[1] = inst;
    }
    if (TavixRtcG722_EncoderInit(G722(encoders_[1])) < 0) return -1;
  }
  return TavixRtcG722_EncoderInit(G722(encoders_[0]));
}

int16_t ACMG722::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  const int n = frame_len_smpl_;
  const int16_t* frame = in_audio_ + in_audio_ix_read_;
  if (num_channels_ == 2) {
    if (n > room || !encoders_[1]) return -1;
    std::vector<int16_t> left(n), right(n);
    for (int i = 0; i < n; ++i) {
      left[i] = frame[2 * i];
      right[i] = frame[2 * i + 1];
    }
    std::vector<uint8_t> codes_left(n / 2 + 1), codes_right(n / 2 + 1);
    const int16_t l = TavixRtcG722_Encode(G722(encoders_[0]), left.data(), static_cast<int16_t>(n),
                                          codes_left.data());
    const int16_t r = TavixRtcG722_Encode(G722(encoders_[1]), right.data(), static_cast<int16_t>(n),
                                          codes_right.data());
    if (l < 0 || r < 0 || l != r) return -1;
    TavixRtcG722_InterleaveStereo(codes_left.data(), codes_right.data(), l, bitstream);
    *length = static_cast<int16_t>(l + r);
  } else {
    if (n / 2 > room) return -1;
    *length = TavixRtcG722_Encode(G722(encoders_[0]), frame, static_cast<int16_t>(n), bitstream);
    if (*length < 0) return -1;
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + n * num_channels_);
  return *length;
}

void ACMG722::InternalDestructEncoderInst(void* inst) { TavixRtcG722_FreeEncoder(G722(inst)); }

void ACMG722::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (encoders_[0]) TavixRtcG722_FreeEncoder(G722(encoders_[0]));
  encoders_[0] = nullptr;
}

// ---- Opus ---------------------------------------------------------------------

ACMOpus::ACMOpus(int16_t codec_id)
    : encoder_(nullptr), sample_freq_(ACMCodecDB::CodecFreq(codec_id)), channels_(1) {
  codec_id_ = codec_id;
  bitrate_ = codec_id == 5 ? 16000 : codec_id == 6 ? 25000 : 64000;
}

ACMOpus::~ACMOpus() {
  if (encoder_) TavixRtcOpus_EncoderFree(encoder_);
}

int16_t ACMOpus::InternalInitEncoder(TavixRtcACMCodecParams* params) {
  if (encoder_) {
    TavixRtcOpus_EncoderFree(encoder_);
    encoder_ = nullptr;
  }
  channels_ = params->codec_inst.channels;
  const int rate = sample_freq_ == 32000 ? 16000 : sample_freq_;
  int16_t res = TavixRtcOpus_EncoderCreate(&encoder_, rate, channels_, 0);
  if (res < 0) {
    encoder_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Encoder creation failed for Opus");
    return res;
  }
  res = TavixRtcOpus_SetBitRate(encoder_, params->codec_inst.rate);
  if (res < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Setting initial bitrate failed for Opus");
    return res;
  }
  bitrate_ = params->codec_inst.rate;
  return 0;
}

int16_t ACMOpus::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  *length = TavixRtcOpus_Encode(encoder_, in_audio_ + in_audio_ix_read_, frame_len_smpl_,
                                static_cast<int16_t>(room), bitstream);
  if (*length < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: Encode error for Opus");
    *length = 0;
    return -1;
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_ * channels_);
  return *length;
}

int16_t ACMOpus::SetBitRateSafe(int32_t rate) {
  if (rate < 6000 || rate > 510000) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetBitRateSafe: Invalid rate Opus");
    return -1;
  }
  bitrate_ = rate;
  if (TavixRtcOpus_SetBitRate(encoder_, rate) >= 0) {
    encoder_params_.codec_inst.rate = rate;
    return 0;
  }
  return -1;
}

void ACMOpus::InternalDestructEncoderInst(void* inst) {
  TavixRtcOpus_EncoderFree(static_cast<OpusEncInst*>(inst));
}

void ACMOpus::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (encoder_) TavixRtcOpus_EncoderFree(encoder_);
  encoder_ = nullptr;
}

// ---- Comfort noise ------------------------------------------------------------

ACMCNG::ACMCNG(int16_t codec_id)
    : encoder_(nullptr), sampling_freq_hz_(ACMCodecDB::CodecFreq(codec_id)) {
  codec_id_ = codec_id;
}

ACMCNG::~ACMCNG() {
  if (encoder_) TavixRtcCng_FreeEnc(encoder_);
}

int16_t ACMCNG::InternalCreateEncoder() {
  if (TavixRtcCng_CreateEnc(&encoder_) < 0) {
    encoder_ = nullptr;
    return -1;
  }
  return 0;
}

void ACMCNG::InternalDestructEncoderInst(void* inst) {
  TavixRtcCng_FreeEnc(static_cast<CNG_enc_inst*>(inst));
}

void ACMCNG::DestructEncoderSafe() {
  if (encoder_) TavixRtcCng_FreeEnc(encoder_);
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

// ---- RED ----------------------------------------------------------------------

int16_t ACMRED::InternalEncode(uint8_t*, int16_t* length, int) {
  // Redundancy is built by the coding module; the frame itself gives nothing.
  *length = 0;
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + FrameSamples());
  return 0;
}

void ACMRED::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

// ---- SILK ---------------------------------------------------------------------

ACMSILK::ACMSILK(int16_t codec_id)
    : encoder_(nullptr),
      bit_rate_(codec_id == 12 ? 8000 : 16000),
      sampling_freq_hz_(ACMCodecDB::CodecFreq(codec_id)),
      lbr_length_(0) {
  codec_id_ = codec_id;
}

ACMSILK::~ACMSILK() {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (encoder_ && a && a->silk_free_encoder) a->silk_free_encoder(encoder_);
}

int16_t ACMSILK::InternalCreateEncoder() {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (!a || !a->silk_create_encoder ||
      a->silk_create_encoder(&encoder_, sampling_freq_hz_, bit_rate_) < 0 || !encoder_) {
    encoder_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for SILK encoder");
    return -1;
  }
  return 0;
}

int16_t ACMSILK::InternalInitEncoder(TavixRtcACMCodecParams*) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (!a || !a->silk_encoder_init || !encoder_) return -1;
  return static_cast<int16_t>(a->silk_encoder_init(encoder_));
}

int16_t ACMSILK::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  uint16_t primary = 0;
  const int res = a && a->silk_encode && encoder_
                      ? a->silk_encode(encoder_, in_audio_ + in_audio_ix_read_, frame_len_smpl_,
                                       room, &primary, bitstream)
                      : -1;
  if (res < 0 || res > room) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: error in encode for SILK");
    return -1;
  }
  *length = static_cast<int16_t>(res);
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_);
  lbr_length_ = res > primary ? static_cast<int16_t>(res - primary) : 0;
  // The tail copies an earlier frame: it is stamped with that frame's time, so
  // the receiver plays it in its own place.
  int back = lbr_length_ > 0 && a->silk_lbr_offset ? a->silk_lbr_offset(encoder_) : 1;
  if (back < 1 || back > 2) back = 1;
  lbr_back_ = lbr_length_ > 0 ? static_cast<uint32_t>(back * frame_len_smpl_) : 0;
  return *length;
}

void ACMSILK::InternalDestructEncoderInst(void* inst) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (a && a->silk_free_encoder) a->silk_free_encoder(inst);
}

void ACMSILK::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (encoder_) InternalDestructEncoderInst(encoder_);
  encoder_ = nullptr;
}

// ---- ZUBE / QELT --------------------------------------------------------------

ACMZUBE::ACMZUBE(const Config* config, int16_t codec_id)
    : config_(config),
      encoder_(nullptr),
      bit_rate_(codec_id == 14 ? 9600 : 18000),
      sampling_freq_hz_(static_cast<int16_t>(ACMCodecDB::CodecFreq(codec_id))),
      dtx_status_(0) {
  codec_id_ = codec_id;
  has_internal_dtx_ = true;
}

ACMZUBE::~ACMZUBE() {
  if (encoder_) InternalDestructEncoderInst(encoder_);
}

int16_t ACMZUBE::InternalCreateEncoder() {
  int cpu_power = 0;
  if (!ReadEngineInt(config_, "che.audio.cpuPower", &cpu_power)) cpu_power = 0;
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (!a || !a->zube_create_encoder ||
      a->zube_create_encoder(&encoder_, sampling_freq_hz_, bit_rate_, cpu_power) < 0 || !encoder_) {
    encoder_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for ZUBE encoder");
    return -1;
  }
  return 0;
}

int16_t ACMZUBE::InternalInitEncoder(TavixRtcACMCodecParams*) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (!a || !a->zube_encoder_init || !encoder_) return -1;
  return static_cast<int16_t>(a->zube_encoder_init(encoder_, dtx_enabled_ ? 1 : 0));
}

int16_t ACMZUBE::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  int16_t dtx_flag = 0;
  const int res = a && a->zube_encode && encoder_
                      ? a->zube_encode(encoder_, in_audio_ + in_audio_ix_read_, frame_len_smpl_,
                                       room, bitstream, &dtx_flag)
                      : -1;
  if (res < 0 || res > room) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: error in encode for ZUBE");
    return -1;
  }
  *length = static_cast<int16_t>(res);
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_);
  dtx_status_ = dtx_flag ? 2 : (res == 0 ? 1 : 0);
  return *length;
}

int16_t ACMZUBE::SetBitRateSafe(int32_t rate) {
  if (rate < 8000 || rate > 40000) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Unsupported encoding rate for ZUBE/QELT");
    return -1;
  }
  bit_rate_ = rate;
  return 0;
}

int16_t ACMZUBE::EnableDTX() {
  if (dtx_enabled_) return 0;
  if (!encoder_exist_ || !encoder_) return -1;
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (!a || !a->zube_encoder_init || a->zube_encoder_init(encoder_, 1) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Cannot enable DTX for Zube");
    return -1;
  }
  dtx_enabled_ = true;
  return 0;
}

int16_t ACMZUBE::DisableDTX() {
  if (!dtx_enabled_ || !encoder_exist_ || !encoder_) return 0;
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (!a || !a->zube_encoder_init || a->zube_encoder_init(encoder_, 0) != 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Cannot disable DTX for Zube");
    return -1;
  }
  dtx_enabled_ = false;
  return 0;
}

void ACMZUBE::InternalDestructEncoderInst(void* inst) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (a && a->zube_free_encoder) a->zube_free_encoder(inst);
}

void ACMZUBE::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (encoder_) InternalDestructEncoderInst(encoder_);
  encoder_ = nullptr;
}

// ---- HVXC ---------------------------------------------------------------------

ACMHVXC::ACMHVXC(int16_t codec_id) : encoder_(nullptr) { codec_id_ = codec_id; }

ACMHVXC::~ACMHVXC() {
  if (encoder_) InternalDestructEncoderInst(encoder_);
}

int16_t ACMHVXC::InternalCreateEncoder() {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (!a || !a->hvxc_create_encoder || a->hvxc_create_encoder(&encoder_) < 0 || !encoder_) {
    encoder_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for HVXC encoder");
    return -1;
  }
  return 0;
}

int16_t ACMHVXC::InternalInitEncoder(TavixRtcACMCodecParams* params) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (!a || !a->hvxc_encoder_init || !encoder_) return -1;
  return static_cast<int16_t>(a->hvxc_encoder_init(encoder_, params->codec_inst.rate));
}

int16_t ACMHVXC::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  const int res = a && a->hvxc_encode && encoder_
                      ? a->hvxc_encode(encoder_, in_audio_ + in_audio_ix_read_, frame_len_smpl_,
                                       room, bitstream)
                      : -1;
  if (res < 0 || res > room) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: error in encode for HVXC");
    return -1;
  }
  *length = static_cast<int16_t>(res);
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_);
  return *length;
}

void ACMHVXC::InternalDestructEncoderInst(void* inst) {
  const AcmSpeechEncoderAdapters* a = GetAcmSpeechEncoderAdapters();
  if (a && a->hvxc_free_encoder) a->hvxc_free_encoder(inst);
}

void ACMHVXC::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (encoder_) InternalDestructEncoderInst(encoder_);
  encoder_ = nullptr;
}

// ---- HE-AAC (software) --------------------------------------------------------

ACMFDKAAC::ACMFDKAAC(const Config* config, int16_t codec_id)
    : config_(config),
      encoder_(nullptr),
      bit_rate_(0),
      sampling_freq_hz_(codec_id == 18 ? 32000 : 48000),
      channels_(codec_id == 18 ? 1 : 2) {
  codec_id_ = codec_id;
  int rate = 0;
  bit_rate_ = ReadEngineInt(config_, "che.audio.codec.bitrate", &rate) ? rate : 0;
}

ACMFDKAAC::~ACMFDKAAC() {
  if (encoder_) TavixRtcFDKAAC_FreeEncoder(encoder_);
}

int16_t ACMFDKAAC::InternalCreateEncoder() {
  if (TavixRtcFDKAAC_CreateEncoder(&encoder_, bit_rate_) < 0 || !encoder_) {
    encoder_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for FDKAAC encoder");
    return -1;
  }
  return 0;
}

int16_t ACMFDKAAC::InternalInitEncoder(TavixRtcACMCodecParams*) {
  if (!fifo_) fifo_.reset(new AudioFilePCMBuffer(kAacFifoCapacity));
  if (!frame_) frame_.reset(new int16_t[2048 * 2]());
  return TavixRtcFDKAAC_EncoderInit(encoder_, kTavixRtcAacObjectTypeHe, sampling_freq_hz_,
                                    static_cast<int16_t>(channels_));
}

int16_t ACMFDKAAC::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  const int n = FrameSamples();
  fifo_->Push(in_audio_ + in_audio_ix_read_, n);
  const int whole = 2048 * channels_;
  int res = 0;
  if (fifo_->dataAvailable(whole)) {
    fifo_->Pop(frame_.get(), whole);
    // The adapter takes at most kTavixRtcAacMaxInputSamples per call.
    res = whole > kTavixRtcAacMaxInputSamples
              ? -1
              : TavixRtcFDKAAC_Encode(encoder_, frame_.get(), static_cast<int16_t>(whole),
                                      static_cast<int16_t>(room), bitstream);
  }
  if (res < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalEncode: error in encode for FDKAAC");
    return -1;
  }
  *length = static_cast<int16_t>(res);
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + n);
  return *length;
}

void ACMFDKAAC::ClearCodecInternalBuffer() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (fifo_) fifo_->Reset();
  if (encoder_) {
    TavixRtcFDKAAC_FreeEncoder(encoder_);
    encoder_ = nullptr;
    // The new encoder is configured at once, so the next frame still encodes.
    if (TavixRtcFDKAAC_CreateEncoder(&encoder_, bit_rate_) < 0) encoder_ = nullptr;
    if (encoder_)
      TavixRtcFDKAAC_EncoderInit(encoder_, kTavixRtcAacObjectTypeHe, sampling_freq_hz_,
                                 static_cast<int16_t>(channels_));
  }
}

void ACMFDKAAC::InternalDestructEncoderInst(void* inst) {
  TavixRtcFDKAAC_FreeEncoder(static_cast<AACENCInst*>(inst));
}

void ACMFDKAAC::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (encoder_) TavixRtcFDKAAC_FreeEncoder(encoder_);
  encoder_ = nullptr;
}

// ---- AAC-LC (platform or software) --------------------------------------------

ACMHWAAC::ACMHWAAC(const Config* config, int16_t codec_id)
    : bit_rate_(0),
      sampling_freq_hz_(codec_id == 20 ? 32000 : 48000),
      channels_(codec_id == 22 ? 2 : 1),
      use_platform_(false),
      software_(nullptr) {
  codec_id_ = codec_id;
  int value = 0;
  if (codec_id == 20) {
    bit_rate_ = 44000;
    use_platform_ = !(ReadEngineInt(config, "che.audio.magicId", &value) && SoftwareAacMagicId(value));
  } else {
    bit_rate_ = ReadEngineInt(config, "che.audio.codec.bitrate", &value) ? value : 0;
  }
}

ACMHWAAC::~ACMHWAAC() {
  if (platform_) platform_->HwAACDestructEncoder();
  if (software_) TavixRtcFDKAAC_FreeEncoder(software_);
}

int16_t ACMHWAAC::InternalCreateEncoder() {
  if (use_platform_) {
    platform_.reset(new ACMHwAACEncoderMac);
    if (platform_->HwAACCreateEncoder(sampling_freq_hz_, bit_rate_) == 0) return 0;
    platform_->HwAACDestructEncoder();
    platform_.reset();
  }
  if (TavixRtcFDKAAC_CreateEncoder(&software_, bit_rate_) < 0 || !software_) {
    software_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for FDKAAC encoder");
    return -1;
  }
  return 0;
}

int16_t ACMHWAAC::InternalInitEncoder(TavixRtcACMCodecParams*) {
  int16_t res = platform_ ? static_cast<int16_t>(platform_->HwAACInitEncoder())
                          : TavixRtcFDKAAC_EncoderInit(software_, kTavixRtcAacObjectTypeLc,
                                                       sampling_freq_hz_,
                                                       static_cast<int16_t>(channels_));
  if (!fifo_) fifo_.reset(new AudioFilePCMBuffer(kAacFifoCapacity));
  if (!frame_) frame_.reset(new int16_t[1024 * 2]());
  return res;
}

int16_t ACMHWAAC::InternalEncode(uint8_t* bitstream, int16_t* length, int room) {
  const int n = FrameSamples();
  fifo_->Push(in_audio_ + in_audio_ix_read_, n);
  const int whole = 1024 * channels_;
  int res = 0;
  if (fifo_->dataAvailable(whole)) {
    fifo_->Pop(frame_.get(), whole);
    if (platform_) {
      res = platform_->HwAACEncode(frame_.get(), static_cast<int16_t>(whole), bitstream, room);
    } else {
      res = TavixRtcFDKAAC_Encode(software_, frame_.get(), static_cast<int16_t>(whole),
                                  static_cast<int16_t>(room), bitstream);
      if (codec_id_ == 20 && res > 0) {
        // The "HWAAC" row sends raw frames: the ADTS header goes. Anything
        // shorter than a header is no frame at all.
        if (res < kTavixRtcAacAdtsHeaderBytes) {
          res = -1;
        } else {
          res -= kTavixRtcAacAdtsHeaderBytes;
          std::memmove(bitstream, bitstream + kTavixRtcAacAdtsHeaderBytes, static_cast<size_t>(res));
        }
      }
    }
  }
  if (res < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: error in encode for HWAAC");
    return -1;
  }
  *length = static_cast<int16_t>(res);
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + n);
  return *length;
}

void ACMHWAAC::ClearCodecInternalBuffer() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (fifo_) fifo_->Reset();
  if (platform_) {
    platform_->HwAACInitEncoder();
  } else if (software_) {
    TavixRtcFDKAAC_FreeEncoder(software_);
    software_ = nullptr;
    if (TavixRtcFDKAAC_CreateEncoder(&software_, bit_rate_) < 0) software_ = nullptr;
    if (software_)
      TavixRtcFDKAAC_EncoderInit(software_, kTavixRtcAacObjectTypeLc, sampling_freq_hz_,
                                 static_cast<int16_t>(channels_));
  }
}

void ACMHWAAC::InternalDestructEncoderInst(void* inst) {
  if (!platform_) TavixRtcFDKAAC_FreeEncoder(static_cast<AACENCInst*>(inst));
}

void ACMHWAAC::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (platform_) {
    platform_->HwAACDestructEncoder();
    platform_.reset();
  } else if (software_) {
    TavixRtcFDKAAC_FreeEncoder(software_);
    software_ = nullptr;
  }
}

}  // namespace acm2
}  // namespace TavixRTC
