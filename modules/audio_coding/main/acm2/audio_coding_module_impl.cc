/*
 * Runs both directions of the audio coding module. Captured 10 ms blocks are checked, brought to
 * the send codec's rate and channels and added to its encoder; Process() then encodes a frame,
 * adds redundancy where it is enabled and hands the result to the packetization callback. Received
 * packets go into the receiver's jitter buffer, from which playout pulls 10 ms blocks.
 * acm_crit_sect_ guards the codec slots and the send state, and is released before the
 * packetization callback runs under callback_crit_sect_. A send codec must be registered before
 * audio is added or processed.
 */
#include "modules/audio_coding/main/acm2/audio_coding_module_impl.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_coding/common/acm_hw_aac_decoder_mac.h"
#include "modules/audio_coding/main/acm2/acm_generic_codec.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

// ---- statics of the interface ---------------------------------------------------

AudioCodingModule* AudioCodingModule::Create(const Config* config, int id) {
  return Create(config, id, Clock::GetRealTimeClock());
}

AudioCodingModule* AudioCodingModule::Create(const Config* config, int id, Clock* clock) {
  // Received AAC-LC goes through the platform decoder where it can be set up.
  InstallPlatformAACDecoder();
  return new acm2::AudioCodingModuleImpl(config, id, clock);
}

int AudioCodingModule::NumberOfCodecs() { return acm2::ACMCodecDB::kNumCodecs; }

int AudioCodingModule::Codec(int list_id, CodecInst* codec) {
  return acm2::ACMCodecDB::Codec(list_id, codec);
}

int AudioCodingModule::Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz,
                             int channels, int rate) {
  const int id = acm2::ACMCodecDB::CodecId(payload_name, sampling_freq_hz, channels, rate);
  if (id < 0) {
    codec->plname[0] = '\0';
    codec->pltype = -1;
    codec->pacsize = 0;
    codec->plfreq = 0;
    codec->rate = 0;
    return -1;
  }
  acm2::ACMCodecDB::Codec(id, codec);
  // The row's own channel count gives way to the one asked for, which CodecId() has just matched.
  codec->channels = channels;
  return 0;
}

int AudioCodingModule::Codec(const char* payload_name, int sampling_freq_hz, int channels, int rate) {
  return acm2::ACMCodecDB::CodecId(payload_name, sampling_freq_hz, channels, rate);
}

bool AudioCodingModule::IsCodecValid(const CodecInst& codec) {
  int mirror_id;
  // Only the sign counts here; the mirror id is fetched because CodecNumber() needs somewhere to
  // write it.
  if (acm2::ACMCodecDB::CodecNumber(codec, &mirror_id) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "Invalid codec setting");
    return false;
  }
  return true;
}

namespace acm2 {

namespace {

constexpr uint32_t kInitialTimestamp = 0xD87F3F9F;
// Room for two frames: the primary starts at offset 0 and the RED copy of the frame before it at
// kMaxFrameSizeBytes.
constexpr int kEncodeBufferBytes = 2 * kMaxFrameSizeBytes;

// Fills |codec| with the mark of an empty registration: payload type -1 and a telling name.
// strncpy stops one byte short of the array, so the zero left by memset ends the string.
void SetNoCodec(CodecInst* codec) {
  std::memset(codec, 0, sizeof(*codec));
  codec->pltype = -1;
  std::strncpy(codec->plname, "noCodecRegistered", sizeof(codec->plname) - 1);
}

// a is before b, modulo 2^32.
bool IsBefore(uint32_t a, uint32_t b) { return a != b && static_cast<uint32_t>(b - a) < 0x7FFFFFFF; }

}  // namespace

int DownMix(const AudioFrame& frame, int16_t* out_buff) {
  // Limits the block to what the callers' buffers hold, as one output sample is written per sample
  // of a channel.
  if (frame.length_per_channel_ > AudioCodingModuleImpl::kMaxRemixSamples) return -1;
  for (int i = 0; i < frame.length_per_channel_; ++i) {
    // Added in 32 bits because two 16-bit samples can exceed their range: 30000 + 30001 = 60001,
    // halved to 30000. The shift rounds down, so a sum of -3 gives -2.
    const int32_t sum = static_cast<int32_t>(frame.samples_[2 * i]) + frame.samples_[2 * i + 1];
    out_buff[i] = static_cast<int16_t>(sum >> 1);
  }
  return 0;
}

AudioCodingModuleImpl::AudioCodingModuleImpl(const Config* config, int id, Clock* clock)
    : AudioCodingModuleImpl(config, id, clock, nullptr) {}

NetJitter::Config AudioCodingModuleImpl::JitterConfig(const Config* config, Clock* clock) {
  NetJitter::Config jitter_config;
  jitter_config.config = config;
  jitter_config.clock = clock;
  return jitter_config;
}

AudioCodingModuleImpl::AudioCodingModuleImpl(const Config* config, int id, Clock* clock,
                                             NetJitter* jitter)
    : config_(config),
      acm_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(id),
      expected_codec_ts_(kInitialTimestamp),
      expected_in_ts_(kInitialTimestamp),
      cng_nb_pltype_(255),
      cng_wb_pltype_(255),
      cng_swb_pltype_(255),
      cng_fb_pltype_(255),
      zube_send_rate_(0),
      red_pltype_(255),
      vad_enabled_(false),
      dtx_enabled_(false),
      dtx_mode_(kDtxModeNormal),
      zube_dtx_counter_(0),
      vad_mode_(VADNormal),
      stereo_send_(false),
      current_send_codec_idx_(-1),
      send_codec_registered_(false),
      is_first_red_(true),
      red_enabled_(false),
      red_buffer_(new uint8_t[kRedBufferBytes]()),
      last_red_timestamp_(0),
      codec_fec_enabled_(false),
      previous_pltype_(255),
      first_10ms_data_(false),
      callback_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      packetization_callback_(nullptr),
      vad_callback_(nullptr),
      audio_file_callback_(nullptr),
      clock_(clock),
      receiver_(JitterConfig(config, clock), clock, jitter) {
  // Both registrations start as empty, so reading them before a codec is registered finds payload
  // type -1.
  SetNoCodec(&send_codec_inst_);
  SetNoCodec(&secondary_send_codec_inst_);
  for (int i = 0; i < ACMCodecDB::kMaxNumCodecs; ++i) {
    codecs_[i] = nullptr;
    mirror_codec_idx_[i] = -1;
  }
  for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
    // The default comfort-noise and RED payload types come from the codec table; a rate without a
    // CN row keeps 255, the start value. RegisterSendCodec() can replace them later.
    const CodecInst& row = ACMCodecDB::database_[i];
    if (SameCodecName(row.plname, "CN")) {
      if (row.plfreq == 8000) cng_nb_pltype_ = static_cast<uint8_t>(row.pltype);
      if (row.plfreq == 16000) cng_wb_pltype_ = static_cast<uint8_t>(row.pltype);
      if (row.plfreq == 32000) cng_swb_pltype_ = static_cast<uint8_t>(row.pltype);
      if (row.plfreq == 48000) cng_fb_pltype_ = static_cast<uint8_t>(row.pltype);
    } else if (SameCodecName(row.plname, "red")) {
      red_pltype_ = static_cast<uint8_t>(row.pltype);
    }
  }
  // Space for three fragments has to exist before ResetFragmentation(), which writes entries 0 to
  // 2 whatever count it is given.
  fragmentation_.VerifyAndAllocateFragmentationHeader(3);
  ResetFragmentation(0);
  // Runs without the lock, as no other thread can reach the object yet. A failure is not reported
  // here; receiver_initialized_ then stays false and RegisterReceiveCodec() tries again.
  InitializeReceiverSafe();
  Trace::Add(kTraceMemory, kTraceAudioCoding, id_, "Created");
}

AudioCodingModuleImpl::~AudioCodingModuleImpl() {
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    current_send_codec_idx_ = -1;
    for (int i = 0; i < ACMCodecDB::kMaxNumCodecs; ++i) {
      if (!codecs_[i]) continue;
      const int mirror = mirror_codec_idx_[i];
      // Several codec ids can share one wrapper through mirror_codec_idx_, so slots 3 and 7 may
      // hold the same pointer. Clearing both before the delete keeps the loop from freeing it
      // again at slot 7.
      ACMGenericCodec* owned = codecs_[i];
      // Every slot sharing this wrapper is cleared before it goes.
      for (int j = 0; j < ACMCodecDB::kMaxNumCodecs; ++j)
        if (codecs_[j] == owned) codecs_[j] = nullptr;
      if (mirror >= 0) mirror_codec_idx_[i] = -1;
      delete owned;
    }
    delete[] red_buffer_;
    red_buffer_ = nullptr;
  }
  Trace::Add(kTraceMemory, kTraceAudioCoding, id_, "Destroyed");
}

// Gives each fragment its own region of kMaxFrameSizeBytes and marks all as empty. RED keeps the
// length of its stored block in entry 1 and dual streaming keeps its in entry 2, so this also
// forgets a stored block, although red_buffer_ itself is untouched.
void AudioCodingModuleImpl::ResetFragmentation(int vector_size) {
  for (int i = 0; i < 3; ++i) {
    fragmentation_.fragmentationOffset[i] = static_cast<uint32_t>(i * kMaxFrameSizeBytes);
    fragmentation_.fragmentationLength[i] = 0;
    fragmentation_.fragmentationTimeDiff[i] = 0;
    fragmentation_.fragmentationPlType[i] = 0;
  }
  // The arrays keep their three entries; the count says how many are in use.
  fragmentation_.fragmentationVectorSize = static_cast<uint16_t>(vector_size);
}

// The lock covers only the lookup. The encoder still belongs to codecs_, so the pointer is good
// only while the module lives.
ACMGenericCodec* AudioCodingModuleImpl::send_encoder() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return RegisteredEncoder();
}

// The quiet form of the check in HaveValidEncoder(): no trace, null when nothing usable is
// registered. The caller holds acm_crit_sect_.
ACMGenericCodec* AudioCodingModuleImpl::RegisteredEncoder() const {
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 ||
      current_send_codec_idx_ >= ACMCodecDB::kNumCodecs)
    return nullptr;
  return codecs_[current_send_codec_idx_];
}

int32_t AudioCodingModuleImpl::ChangeUniqueId(const int32_t id) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  id_ = id;
  for (ACMGenericCodec* codec : codecs_)
    if (codec) codec->SetUniqueID(static_cast<uint32_t>(id));
  if (secondary_encoder_) secondary_encoder_->SetUniqueID(static_cast<uint32_t>(id));
  return 0;
}

// Expects acm_crit_sect_ to be held, since the index and the slot it points to must still agree
// when the caller uses them after a true result.
bool AudioCodingModuleImpl::HaveValidEncoder(const char* caller_name) const {
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 ||
      current_send_codec_idx_ >= ACMCodecDB::kNumCodecs) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: No send codec is registered.",
               caller_name);
    return false;
  }
  if (!codecs_[current_send_codec_idx_]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: Send codec is NULL pointer.",
               caller_name);
    return false;
  }
  return true;
}

int32_t AudioCodingModuleImpl::TimeUntilNextProcess() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("TimeUntilNextProcess")) return -1;
  // Turns samples into milliseconds: at 16000 Hz there are 16 per millisecond, so 320 missing
  // samples mean 20 ms. A rate below 1000 Hz would give a divisor of 0 and is answered with -1.
  const int per_ms = send_codec_inst_.plfreq / 1000;
  if (per_ms <= 0) return -1;
  return codecs_[current_send_codec_idx_]->SamplesLeftToEncode() / per_ms;
}

// Only the choice is made under the lock; the chosen path takes it again. A secondary encoder
// removed in between is caught by ProcessDualStream(), which checks for it once more.
int32_t AudioCodingModuleImpl::Process() {
  bool dual;
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    dual = secondary_encoder_ != nullptr;
  }
  return dual ? ProcessDualStream() : ProcessSingleStream();
}

bool AudioCodingModuleImpl::IsCngPayloadType(uint8_t pt) const {
  return pt == cng_nb_pltype_ || pt == cng_wb_pltype_ || pt == cng_swb_pltype_ ||
         pt == cng_fb_pltype_;
}

// Encodes at most one frame and sends it as a plain packet, a RED packet, or two packets when the
// encoder added a redundant tail. Returns the payload bytes, 0 when no frame was ready or it
// carries no payload, or -1 on failure. What sending needs is copied to locals, so that the
// callback can run after acm_crit_sect_ is released.
int AudioCodingModuleImpl::ProcessSingleStream() {
  uint8_t stream[kEncodeBufferBytes];
  int16_t length_bytes = 0;
  uint32_t rtp_timestamp = 0;
  TavixRtcACMEncodingType encoding_type = kNoEncoding;
  FrameType frame_type = kAudioFrameSpeech;
  uint8_t current_payload_type = 0;
  bool has_data_to_send = false;
  bool red_active = false;
  int16_t lbr = 0;
  uint32_t lbr_back = 0;
  RTPFragmentationHeader my_fragmentation;
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    if (!HaveValidEncoder("ProcessSingleStream")) return -1;
    ACMGenericCodec* encoder = codecs_[current_send_codec_idx_];
    const int16_t status = encoder->Encode(stream, &length_bytes, &rtp_timestamp, &encoding_type);
    if (status < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "ProcessSingleStream(): Encoding Failed");
      return -1;
    }
    // Status 0 ends the call without a packet or a callback.
    if (status == 0) return 0;
    has_data_to_send = true;
    int frame_kind;
    switch (encoding_type) {
      case kNoEncoding:
        // An empty frame repeats the payload type of the frame before it. After comfort noise that
        // is a CN type, which the DTX branch below counts as part of the same pause.
        current_payload_type = previous_pltype_;
        frame_kind = kEmptyFrame;
        length_bytes = 0;
        break;
      case kActiveNormalEncoded:
      case kPassiveNormalEncoded:
        current_payload_type = static_cast<uint8_t>(send_codec_inst_.pltype);
        frame_kind = kAudioFrameSpeech;
        break;
      case kPassiveDTXNB:
      case kPassiveDTXWB:
      case kPassiveDTXSWB:
      case kPassiveDTXFB:
        current_payload_type = encoding_type == kPassiveDTXNB   ? cng_nb_pltype_
                               : encoding_type == kPassiveDTXWB ? cng_wb_pltype_
                               : encoding_type == kPassiveDTXSWB ? cng_swb_pltype_
                                                                 : cng_fb_pltype_;
        frame_kind = kAudioFrameCN;
        // Speech after a pause starts RED afresh, so the copy stored before the pause is not
        // attached to it.
        is_first_red_ = true;
        break;
      default:
        current_payload_type = 0;
        frame_kind = kAudioFrameSpeech;
    }
    previous_pltype_ = current_payload_type;

    if (dtx_enabled_ && dtx_mode_ == kDtxModeZube) {
      const int16_t s = encoder->GetZUBEDTXPkgStatus();
      // SendFrequency() locks acm_crit_sect_ again while this thread holds it, which works only
      // with a re-entrant lock. Any rate other than 16000 uses cng_swb_pltype_.
      const uint8_t dtx_pt = SendFrequency() == 16000 ? cng_wb_pltype_ : cng_swb_pltype_;
      if (s == 1) {
        // The first two pause frames go out as kAudioFrameZubeDtxSid, with the counter at 0 and 1;
        // the rest are kAudioFrameZubeDtxNoData until the counter is set back to 0.
        if (zube_dtx_counter_ <= 1) {
          frame_kind = kAudioFrameZubeDtxSid;
          ++zube_dtx_counter_;
        } else {
          frame_kind = kAudioFrameZubeDtxNoData;
        }
        current_payload_type = dtx_pt;
        length_bytes = 0;
      } else if (s == 2) {
        // The refresh that ends a long pause is a coded frame of the codec: it
        // keeps its bytes and its payload type, or the far end never gets it.
        // Only a refresh without bytes goes out as an empty comfort-noise frame.
        if (length_bytes > 0) {
          current_payload_type = static_cast<uint8_t>(send_codec_inst_.pltype);
          previous_pltype_ = current_payload_type;
        } else {
          current_payload_type = dtx_pt;
        }
        frame_kind = kAudioFrameZubeDtxSid;
      } else if (IsCngPayloadType(current_payload_type)) {
        length_bytes = 0;
        // The old count decides about the first two frames, the raised one about the period. With
        // 320 samples at 16000 Hz a frame lasts 20 ms and the period is 420 / 20 = 21, so the 1st,
        // 2nd, 21st and 42nd frames of a pause become kAudioFrameZubeDtxSid.
        const int32_t before = zube_dtx_counter_++;
        const int frame_ms = send_codec_inst_.plfreq > 0
                                 ? send_codec_inst_.pacsize * 1000 / send_codec_inst_.plfreq
                                 : 0;
        // Stays 0 for an unknown frame length and for frames above 420 ms, and the test for period
        // > 0 keeps 0 out of the modulo.
        const int period = frame_ms > 0 ? 420 / frame_ms : 0;
        if (before < 2) {
          frame_kind = kAudioFrameZubeDtxSid;
        } else {
          frame_kind = period > 0 && zube_dtx_counter_ % period == 0 ? kAudioFrameZubeDtxSid
                                                                    : kAudioFrameZubeDtxNoData;
        }
      } else {
        // Here the payload type is not a CN type, so the count for the next pause starts at 0.
        zube_dtx_counter_ = 0;
        if (frame_kind == kEmptyFrame) {
          length_bytes = 0;
          frame_kind = kAudioFrameZubeDtxNoData;
        }
      }
      // Up to one second into the timestamps, 0 to 16000 at 16000 Hz, frames are sent as speech
      // and no pause is counted.
      if (rtp_timestamp <= static_cast<uint32_t>(SendFrequency())) {
        zube_dtx_counter_ = 0;
        frame_kind = kAudioFrameSpeech;
      }
    }
    frame_type = static_cast<FrameType>(frame_kind);

    if (red_enabled_ && (encoding_type == kActiveNormalEncoded ||
                         encoding_type == kPassiveNormalEncoded)) {
      red_active = true;
      // The first frame after a RED start is not sent by itself: it is stored for use as the
      // redundant block of the packet after it.
      has_data_to_send = false;
      uint16_t vector_size = 1;
      if (!is_first_red_) {
        // Entry 1 holds the length that the previous call stored for red_buffer_. With frames of
        // 320 samples, timestamps 960 and 640 give an offset of 320.
        const uint32_t red_length = fragmentation_.fragmentationLength[1];
        const uint32_t offset = rtp_timestamp - last_red_timestamp_;
        // The RFC 2198 header has 10 bits for the block length and 14 for its
        // time offset: a block beyond them cannot be described, so the
        // packet leaves with the primary alone.
        if (red_length > 0 && red_length <= kMaxRedBlockBytes && offset <= kMaxRedTimeOffset) {
          // Copied before GetRedPayload() below refills red_buffer_; the payload type likewise
          // comes from entry 0 before it is overwritten with this frame's.
          std::memcpy(stream + fragmentation_.fragmentationOffset[1], red_buffer_, red_length);
          fragmentation_.fragmentationPlType[1] = fragmentation_.fragmentationPlType[0];
          fragmentation_.fragmentationTimeDiff[1] = static_cast<uint16_t>(offset);
          vector_size = 2;
        } else {
          fragmentation_.fragmentationLength[1] = 0;
        }
        has_data_to_send = true;
      }
      fragmentation_.fragmentationLength[0] = static_cast<uint32_t>(length_bytes);
      fragmentation_.fragmentationPlType[0] = current_payload_type;
      last_red_timestamp_ = rtp_timestamp;
      // The sum of the blocks, without the gap between their regions, and so not the size handed
      // to SendData().
      length_bytes = static_cast<int16_t>(fragmentation_.fragmentationLength[0] +
                                          (vector_size == 2 ? fragmentation_.fragmentationLength[1] : 0));
      int16_t red_bytes = 0;
      // On -1 the coded frame itself is stored as the redundancy for the next packet.
      if (encoder->GetRedPayload(red_buffer_, &red_bytes) == -1) {
        red_bytes = static_cast<int16_t>(fragmentation_.fragmentationLength[0]);
        std::memcpy(red_buffer_, stream, static_cast<size_t>(red_bytes));
      }
      is_first_red_ = false;
      current_payload_type = red_pltype_;
      fragmentation_.fragmentationVectorSize = vector_size;
      // The copy describes this packet for use after the lock is gone; the statements after it
      // turn fragmentation_ into the state for the next packet, with the stored block in entry 1.
      my_fragmentation.CopyFrom(fragmentation_);
      fragmentation_.fragmentationVectorSize = 2;
      fragmentation_.fragmentationLength[1] = static_cast<uint32_t>(red_bytes);
    }
    lbr = encoder->GetLbrDataLength();
    lbr_back = encoder->GetLbrTimestampBack();
  }

  if (has_data_to_send) {
    // Holding callback_crit_sect_ keeps a callback from being replaced while it runs.
    CriticalSectionScoped lock(callback_crit_sect_.get());
    if (packetization_callback_) {
      if (red_active) {
        // The blocks lie at their offsets in |stream|: the size given covers
        // the last of them, so the receiver of the call can check each one.
        uint32_t extent = 0;
        for (int i = 0; i < my_fragmentation.fragmentationVectorSize; ++i) {
          extent = std::max(extent, my_fragmentation.fragmentationOffset[i] + my_fragmentation.fragmentationLength[i]);
        }
        packetization_callback_->SendData(frame_type, current_payload_type, rtp_timestamp, stream,
                                          static_cast<uint16_t>(extent), &my_fragmentation);
      } else if (lbr > 0 && lbr < length_bytes) {
        // The tail is the last |lbr| bytes of the frame. With 100 bytes, lbr 30 and lbr_back 320,
        // the first packet has 70 bytes at the frame's timestamp, and the second has 30 bytes at a
        // timestamp 320 lower with bit 0x80 set, so payload type 104 is passed as 232.
        packetization_callback_->SendData(frame_type, current_payload_type & 0x7F, rtp_timestamp,
                                          stream, static_cast<uint16_t>(length_bytes - lbr), nullptr);
        packetization_callback_->SendData(frame_type, current_payload_type | 0x80, rtp_timestamp - lbr_back,
                                          stream + length_bytes - lbr, static_cast<uint16_t>(lbr),
                                          nullptr);
      } else {
        packetization_callback_->SendData(frame_type, current_payload_type & 0x7F, rtp_timestamp,
                                          stream, static_cast<uint16_t>(length_bytes), nullptr);
      }
    }
    // Runs for frames that were due to be sent, even with no packetization callback registered.
    if (vad_callback_) vad_callback_->InFrameType(static_cast<int16_t>(encoding_type));
  }
  return length_bytes;
}

// Merges the frames of two encoders into one RED packet: the newest block goes first, older ones
// follow as redundancy. A secondary frame that is ready alone waits in red_buffer_, with its
// length in fragmentation entry 2 and its timestamp in last_red_timestamp_, until a later call
// finds a frame ready from either encoder. Returns 0 on success, waiting included.
int AudioCodingModuleImpl::ProcessDualStream() {
  uint8_t stream[3 * kMaxFrameSizeBytes];
  uint32_t packet_timestamp = 0;
  uint32_t length = 0;
  RTPFragmentationHeader my_fragmentation;
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    if (!HaveValidEncoder("ProcessDualStream") || !secondary_encoder_) return -1;
    ACMGenericCodec* primary_encoder = codecs_[current_send_codec_idx_];
    const bool p = primary_encoder->HasFrameToEncode();
    const bool s = secondary_encoder_->HasFrameToEncode();
    if (!p && !s) return 0;
    // The length of entry 2 doubles as the flag for a waiting secondary frame, so one encoded to 0
    // bytes counts as none.
    const bool prev = fragmentation_.fragmentationLength[2] > 0;
    const uint32_t tp = primary_encoder->EarliestTimestamp();
    const uint32_t ts = secondary_encoder_->EarliestTimestamp();
    const uint32_t tr = last_red_timestamp_;

    if (!prev && !p && s) {
      int16_t len = 0;
      uint32_t timestamp = 0;
      TavixRtcACMEncodingType type;
      if (secondary_encoder_->Encode(red_buffer_, &len, &timestamp, &type) < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "ProcessDual(): Encoding of secondary encoder Failed");
        return -1;
      }
      last_red_timestamp_ = timestamp;
      fragmentation_.fragmentationLength[2] = static_cast<uint32_t>(len);
      return 0;
    }

    // Each index is the number of ready blocks with a later timestamp, so index 0 is the newest;
    // the waiting block is taken to be older than a new secondary frame. With tp = 1000, ts = 1320
    // and tr = 680 the primary gets 1 + 0 = 1, the secondary 0 and the waiting block 1 + 1 = 2.
    const int primary_index = (s ? IsBefore(tp, ts) : 0) + (prev ? IsBefore(tp, tr) : 0);
    const int secondary_index = p ? 1 - IsBefore(tp, ts) : 0;
    const int previous_index = (p ? 1 - IsBefore(tp, tr) : 0) + (s ? 1 : 0);
    // The packet carries the timestamp of block 0, 1320 in that example, which makes the offsets
    // of the others 320 and 640.
    if (primary_index == 0 && p) {
      packet_timestamp = tp;
    } else if (secondary_index == 0 && s) {
      packet_timestamp = ts;
    } else {
      packet_timestamp = tr;
    }

    uint32_t lengths[3] = {0, 0, 0};
    uint32_t time_diffs[3] = {0, 0, 0};
    uint8_t pltypes[3] = {0, 0, 0};
    bool used[3] = {false, false, false};
    if (prev && previous_index < 3) {
      const uint32_t len = fragmentation_.fragmentationLength[2];
      std::memcpy(stream + previous_index * kMaxFrameSizeBytes, red_buffer_, len);
      lengths[previous_index] = len;
      pltypes[previous_index] = static_cast<uint8_t>(secondary_send_codec_inst_.pltype);
      time_diffs[previous_index] = packet_timestamp - tr;
      used[previous_index] = true;
    }
    struct Part {
      bool ready;
      int index;
      ACMGenericCodec* encoder;
      int pltype;
      const char* failure;
    } parts[2] = {
        {p, primary_index, primary_encoder, send_codec_inst_.pltype,
         "ProcessDualStream(): Encoding of primary encoder Failed"},
        {s, secondary_index, secondary_encoder_.get(), secondary_send_codec_inst_.pltype,
         "ProcessDualStream(): Encoding of secondary encoder Failed"},
    };
    // A failure of either encoder returns before anything is sent.
    for (const Part& part : parts) {
      if (!part.ready || part.index > 2) continue;
      int16_t len = 0;
      uint32_t timestamp = 0;
      TavixRtcACMEncodingType type;
      if (part.encoder->Encode(stream + part.index * kMaxFrameSizeBytes, &len, &timestamp, &type) <
          0) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s", part.failure);
        return -1;
      }
      lengths[part.index] = static_cast<uint32_t>(len);
      pltypes[part.index] = static_cast<uint8_t>(part.pltype);
      time_diffs[part.index] = packet_timestamp - timestamp;
      used[part.index] = true;
    }
    // Fragments in index order; a redundant one the RFC 2198 header cannot
    // describe (block above 10 bits, offset above 14) stays out.
    uint16_t count = 0;
    for (int i = 0; i < 3; ++i) {
      if (!used[i]) continue;
      // |count| is 0 only for the newest block, which as the primary needs neither a length nor an
      // offset in its header.
      if (count > 0 && (lengths[i] > kMaxRedBlockBytes || time_diffs[i] > kMaxRedTimeOffset))
        continue;
      // A dropped block leaves a hole in |stream|, so the offset keeps the old index while the
      // entry number closes up: with index 1 dropped, entry 1 points at 2 * kMaxFrameSizeBytes.
      fragmentation_.fragmentationOffset[count] = static_cast<uint32_t>(i * kMaxFrameSizeBytes);
      fragmentation_.fragmentationLength[count] = lengths[i];
      fragmentation_.fragmentationTimeDiff[count] = static_cast<uint16_t>(time_diffs[i]);
      fragmentation_.fragmentationPlType[count] = pltypes[i];
      length += lengths[i];
      ++count;
    }
    for (int i = count; i < 3; ++i) {
      fragmentation_.fragmentationOffset[i] = static_cast<uint32_t>(i * kMaxFrameSizeBytes);
      fragmentation_.fragmentationLength[i] = 0;
    }
    fragmentation_.fragmentationVectorSize = count;
    my_fragmentation.CopyFrom(fragmentation_);
  }
  {
    CriticalSectionScoped lock(callback_crit_sect_.get());
    if (packetization_callback_ &&
        packetization_callback_->SendData(kAudioFrameSpeech, red_pltype_, packet_timestamp, stream,
                                          static_cast<uint16_t>(length), &my_fragmentation) < 0)
      return -1;
  }
  // The callback ran without acm_crit_sect_, so it is taken again. Clearing the lengths after a
  // sent packet keeps the waiting block from being sent twice.
  CriticalSectionScoped lock(acm_crit_sect_.get());
  ResetFragmentation(0);
  return 0;
}

// Forgets the send codec but keeps the wrappers in codecs_: only their encoders are destroyed, and
// a later RegisterSendCodec() sets them up again with InitEncoder(). A secondary encoder stays
// registered.
int AudioCodingModuleImpl::InitializeSender() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  send_codec_registered_ = false;
  current_send_codec_idx_ = -1;
  send_codec_inst_.plname[0] = '\0';
  for (ACMGenericCodec* codec : codecs_)
    if (codec) codec->DestructEncoder();
  is_first_red_ = true;
  if (red_enabled_ || secondary_encoder_) {
    std::memset(red_buffer_, 0, kRedBufferBytes);
    ResetFragmentation(red_enabled_ ? 2 : 0);
  }
  return 0;
}

int AudioCodingModuleImpl::ResetEncoder() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("ResetEncoder")) return -1;
  return codecs_[current_send_codec_idx_]->ResetEncoder();
}

// The caller takes ownership, in a slot of codecs_ or in secondary_encoder_.
ACMGenericCodec* AudioCodingModuleImpl::CreateCodec(const CodecInst& codec) {
  ACMGenericCodec* instance = ACMCodecDB::CreateCodecInstance(codec, config_);
  if (!instance) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "ACMCodecDB::CreateCodecInstance() failed in CreateCodec()");
    return nullptr;
  }
  instance->SetUniqueID(static_cast<uint32_t>(id_));
  return instance;
}

// Has three ways through: RED and CN only set a payload type; a codec other than the current one
// gets a wrapper and an initialized encoder and becomes current; the current one is changed in
// place, with its encoder initialized again only if rate, packet size or channels differ.
// |codec_id| names the table row, |mirror_id| the slot that owns the wrapper.
int AudioCodingModuleImpl::RegisterSendCodec(const CodecInst& send_codec) {
  int mirror_id = -1;
  const int codec_id = IsValidSendCodec(send_codec, true, id_, &mirror_id);
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (codec_id < 0) {
    // A refused codec leaves a registered one in use.
    if (!send_codec_registered_) current_send_codec_idx_ = -1;
    return -1;
  }
  if (SameCodecName(send_codec.plname, "RED")) {
    if (!ACMCodecDB::ValidPayloadType(send_codec.pltype)) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid payload-type %d for %s.",
                 send_codec.pltype, send_codec.plname);
      return -1;
    }
    red_pltype_ = static_cast<uint8_t>(send_codec.pltype);
    return 0;
  }
  if (SameCodecName(send_codec.plname, "CN")) {
    switch (send_codec.plfreq) {
      case 8000: cng_nb_pltype_ = static_cast<uint8_t>(send_codec.pltype); break;
      case 16000: cng_wb_pltype_ = static_cast<uint8_t>(send_codec.pltype); break;
      case 32000: cng_swb_pltype_ = static_cast<uint8_t>(send_codec.pltype); break;
      case 48000: cng_fb_pltype_ = static_cast<uint8_t>(send_codec.pltype); break;
      default:
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "RegisterSendCodec() failed, invalid frequency for CNG registration");
        return -1;
    }
    return 0;
  }
  if (send_codec.channels == 2) {
    // Stereo excludes VAD and DTX, as SetVADLocked() also enforces. The flags are cleared here,
    // and a later mono codec starts from the cleared values.
    stereo_send_ = true;
    if (vad_enabled_ || dtx_enabled_)
      Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
                 "VAD/DTX is turned off, not supported when sending stereo.");
    vad_enabled_ = false;
    dtx_enabled_ = false;
  } else {
    stereo_send_ = false;
  }
  bool is_send_codec = false;
  if (send_codec_registered_) {
    int send_mirror = -1;
    const int send_id = ACMCodecDB::CodecNumber(send_codec_inst_, &send_mirror);
    // Two ids with one mirror share a wrapper, so a move between them counts as new settings of
    // the same codec.
    is_send_codec = send_id == codec_id || send_mirror == mirror_id;
  }
  // Both encoders are fed from one resampled frame, so a secondary encoder at another rate cannot
  // stay.
  if (secondary_encoder_ && secondary_send_codec_inst_.plfreq != send_codec.plfreq) {
    secondary_encoder_.reset();
    ResetFragmentation(0);
  }

  if (!is_send_codec) {
    if (mirror_id < 0 || mirror_id >= ACMCodecDB::kMaxNumCodecs) return -1;
    // Wrappers are kept once made, so coming back to an earlier codec reuses the one in its slot.
    if (!codecs_[mirror_id]) {
      codecs_[mirror_id] = CreateCodec(send_codec);
      if (!codecs_[mirror_id]) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Create the codec");
        return -1;
      }
      mirror_codec_idx_[mirror_id] = mirror_id;
    }
    if (mirror_id != codec_id) {
      // The row's own slot aliases the owner's; the destructor relies on finding both by pointer.
      codecs_[codec_id] = codecs_[mirror_id];
      mirror_codec_idx_[codec_id] = mirror_id;
    }
    ACMGenericCodec* codec = codecs_[codec_id];
    TavixRtcACMCodecParams params;
    params.codec_inst = send_codec;
    params.enable_vad = vad_enabled_;
    params.enable_dtx = dtx_enabled_;
    params.vad_mode = vad_mode_;
    // The rate of SetZubeBitRate() is passed on before InitEncoder(), so it is there when the
    // encoder is set up.
    if ((SameCodecName(send_codec.plname, "ZUBE") || SameCodecName(send_codec.plname, "QELT")) &&
        zube_send_rate_ > 0)
      codec->SetBitRate(zube_send_rate_);
    if (codec->InitEncoder(&params, true) < 0) {
      // current_send_codec_idx_ and send_codec_inst_ are assigned only after success, so a failure
      // leaves the earlier codec encoding.
      if (send_codec_registered_) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "Cannot Initialize the encoder, continue encoding with the previously "
                   "registered codec");
      } else {
        current_send_codec_idx_ = -1;
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "Cannot Initialize the encoder No Encoder is registered");
      }
      return -1;
    }
    // InitEncoder() works on |params| by pointer and can change the VAD and DTX choice, so the
    // module reads its flags back.
    dtx_enabled_ = params.enable_dtx;
    vad_enabled_ = params.enable_vad;
    vad_mode_ = params.vad_mode;
    if (send_codec_registered_) {
      // The stored RED copy was made by the previous codec, so the next frame starts RED anew.
      is_first_red_ = true;
      if (codec->SetVAD(&dtx_enabled_, &vad_enabled_, &vad_mode_) < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot set VAD");
        vad_enabled_ = false;
        dtx_enabled_ = false;
      }
      codec_fec_enabled_ = false;
    }
    current_send_codec_idx_ = codec_id;
    send_codec_registered_ = true;
    send_codec_inst_ = send_codec;
    // An empty frame sent before the first coded one takes this type.
    previous_pltype_ = static_cast<uint8_t>(send_codec_inst_.pltype);
    return 0;
  }

  // The same codec with new settings.
  if (mirror_id != codec_id) {
    // current_send_codec_idx_ is left alone: its slot holds the same wrapper as this one.
    codecs_[codec_id] = codecs_[mirror_id];
    mirror_codec_idx_[codec_id] = mirror_id;
  }
  ACMGenericCodec* codec = codecs_[codec_id];
  if (!codec) return -1;
  if (send_codec.pltype != send_codec_inst_.pltype &&
      !ACMCodecDB::ValidPayloadType(send_codec.pltype)) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Out of range payload type");
    return -1;
  }
  if (send_codec.plfreq != send_codec_inst_.plfreq) is_first_red_ = true;
  // Only these three settings need the encoder initialized again; payload type and rate are
  // changed below without InitEncoder().
  if (send_codec.plfreq != send_codec_inst_.plfreq ||
      send_codec.pacsize != send_codec_inst_.pacsize ||
      send_codec.channels != send_codec_inst_.channels) {
    TavixRtcACMCodecParams params;
    params.codec_inst = send_codec;
    params.enable_vad = vad_enabled_;
    params.enable_dtx = dtx_enabled_;
    params.vad_mode = vad_mode_;
    if (codec->InitEncoder(&params, true) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Could not change the codec packet-size.");
      return -1;
    }
    dtx_enabled_ = params.enable_dtx;
    vad_enabled_ = params.enable_vad;
    vad_mode_ = params.vad_mode;
    send_codec_inst_.plfreq = send_codec.plfreq;
    send_codec_inst_.pacsize = send_codec.pacsize;
    send_codec_inst_.channels = send_codec.channels;
  }
  send_codec_inst_.pltype = send_codec.pltype;
  if (send_codec.rate != send_codec_inst_.rate) {
    // A refused rate returns with the new packet size and payload type already in force.
    if (codec->SetBitRate(send_codec.rate) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Could not change the codec rate.");
      return -1;
    }
    send_codec_inst_.rate = send_codec.rate;
  }
  // Codec FEC does not survive new settings and has to be asked for again with SetCodecFEC().
  codec_fec_enabled_ = false;
  previous_pltype_ = static_cast<uint8_t>(send_codec_inst_.pltype);
  return 0;
}

int AudioCodingModuleImpl::RegisterSecondarySendCodec(const CodecInst& send_codec) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!send_codec_registered_) return -1;
  // Add10MsData() resamples once, to the primary's rate, and feeds both encoders from the result.
  if (send_codec.plfreq != send_codec_inst_.plfreq) return -1;
  int mirror_id = -1;
  if (IsValidSendCodec(send_codec, false, id_, &mirror_id) < 0) return -1;
  std::unique_ptr<ACMGenericCodec> encoder(CreateCodec(send_codec));
  if (!encoder) return -1;
  TavixRtcACMCodecParams params;
  params.codec_inst = send_codec;
  params.enable_dtx = false;
  params.enable_vad = false;
  params.vad_mode = VADNormal;
  // Until here the new encoder lives in a local pointer, so a failure deletes it and leaves an
  // earlier secondary codec in place.
  if (encoder->InitEncoder(&params, true) < 0) return -1;
  secondary_encoder_ = std::move(encoder);
  secondary_send_codec_inst_ = send_codec;
  // Dual streaming excludes VAD and DTX, so both are turned off in the primary encoder too. The
  // lock is already held here.
  SetVADLocked(false, false, VADNormal);
  // red_buffer_ is shared with RED, whose last stored block must not pass for a waiting secondary
  // frame.
  std::memset(red_buffer_, 0, kRedBufferBytes);
  ResetFragmentation(0);
  return 0;
}

void AudioCodingModuleImpl::UnregisterSecondarySendCodec() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  secondary_encoder_.reset();
  SetNoCodec(&secondary_send_codec_inst_);
  // Drops a waiting secondary frame, so that a codec registered later does not send it.
  ResetFragmentation(0);
}

int AudioCodingModuleImpl::SendCodec(CodecInst* current_send_codec) const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!RegisteredEncoder()) return -1;
  TavixRtcACMCodecParams params;
  if (codecs_[current_send_codec_idx_]->EncoderParams(&params) < 0) return -1;
  *current_send_codec = params.codec_inst;
  // The payload type comes from the registration, where it can be changed without telling the
  // encoder.
  current_send_codec->pltype = send_codec_inst_.pltype;
  return 0;
}

int AudioCodingModuleImpl::SecondarySendCodec(CodecInst* secondary_codec) const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!secondary_encoder_) return -1;
  *secondary_codec = secondary_send_codec_inst_;
  return 0;
}

int AudioCodingModuleImpl::SendFrequency() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!send_codec_registered_) return -1;
  return send_codec_inst_.plfreq;
}

int AudioCodingModuleImpl::SendBitrate() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!RegisteredEncoder()) return -1;
  return codecs_[current_send_codec_idx_]->CurrentBitRate();
}

int AudioCodingModuleImpl::SetReceivedEstimatedBandwidth(int bw) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!RegisteredEncoder()) return -1;
  return codecs_[current_send_codec_idx_]->SetEstimatedBandwidth(bw);
}

int AudioCodingModuleImpl::RegisterTransportCallback(AudioPacketizationCallback* transport) {
  CriticalSectionScoped lock(callback_crit_sect_.get());
  packetization_callback_ = transport;
  return 0;
}

// Brings a captured block to the send rate, then to the channel count of each encoder, and adds it
// to the primary and then to the secondary. Encoding waits for Process().
int AudioCodingModuleImpl::Add10MsData(const AudioFrame& audio_frame) {
  if (audio_frame.length_per_channel_ <= 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot Add 10 ms audio, payload length is negative or zero");
    return -1;
  }
  if (audio_frame.sample_rate_hz_ > 48000) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot Add 10 ms audio, input frequency not valid");
    return -1;
  }
  if (audio_frame.sample_rate_hz_ / 100 != audio_frame.length_per_channel_) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot Add 10 ms audio, input frequency and length doesn't match");
    return -1;
  }
  if (audio_frame.num_channels_ != 1 && audio_frame.num_channels_ != 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot Add 10 ms audio, invalid number of channels.");
    return -1;
  }
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("Add10MsData")) return -1;
  const AudioFrame* frame = nullptr;
  if (PreprocessToAddData(audio_frame, &frame) < 0) return -1;
  const int spc = frame->length_per_channel_;
  const int send_channels = send_codec_inst_.channels;
  const int secondary_channels = secondary_encoder_ ? secondary_send_codec_inst_.channels : 0;
  // One buffer serves both encoders: with counts of 1 or 2, any encoder that differs from the
  // frame wants the same other layout. A mono frame with a mono primary and a stereo secondary
  // passes its own samples to the first and the doubled ones in |buffer| to the second.
  bool remix = frame->num_channels_ != send_channels;
  if (secondary_encoder_) remix = remix || frame->num_channels_ != secondary_channels;
  int16_t buffer[2 * kMaxRemixSamples];
  if (remix) {
    if (frame->num_channels_ == 1) {
      // Checked here because doubling writes 2 * spc samples; DownMix() makes the same check for
      // itself.
      if (spc > kMaxRemixSamples) return -1;
      for (int i = 0; i < spc; ++i) buffer[2 * i] = buffer[2 * i + 1] = frame->samples_[i];
    } else if (DownMix(*frame, buffer) < 0) {
      return -1;
    }
  }
  const int16_t* primary = frame->num_channels_ == send_channels ? frame->samples_ : buffer;
  const int16_t* last = primary;
  if (codecs_[current_send_codec_idx_]->Add10MsData(frame->rtp_timestamp_, primary,
                                                    static_cast<uint16_t>(spc),
                                                    static_cast<uint8_t>(send_channels)) < 0)
    return -1;
  if (secondary_encoder_) {
    const int16_t* secondary = frame->num_channels_ == secondary_channels ? frame->samples_ : buffer;
    last = secondary;
    if (secondary_encoder_->Add10MsData(frame->rtp_timestamp_, secondary,
                                        static_cast<uint16_t>(spc),
                                        static_cast<uint8_t>(secondary_channels)) < 0)
      return -1;
  }
  if (audio_file_callback_)
    audio_file_callback_->IncomingData(audio_frame.rtp_timestamp_, 0, last,
                                       static_cast<size_t>(spc) * frame->num_channels_ * 2);
  return 0;
}

// Returns through |ptr_out| either the caller's frame itself or preprocess_frame_, which later
// calls overwrite. expected_in_ts_ counts in samples of the input rate and expected_codec_ts_ in
// samples of the send rate, and each successful call moves both on by one block.
int AudioCodingModuleImpl::PreprocessToAddData(const AudioFrame& in_frame,
                                               const AudioFrame** ptr_out) {
  const int send_freq = send_codec_inst_.plfreq;
  const bool resample = in_frame.sample_rate_hz_ != send_freq;
  // A stereo frame stays stereo while the secondary encoder wants it; Add10MsData() then makes the
  // mono version for the primary.
  const bool down_mix = in_frame.num_channels_ == 2 && send_codec_inst_.channels == 1 &&
                        (!secondary_encoder_ || secondary_send_codec_inst_.channels == 1);
  if (!first_10ms_data_) {
    // The first block sets the start of both timelines.
    expected_in_ts_ = in_frame.rtp_timestamp_;
    expected_codec_ts_ = in_frame.rtp_timestamp_;
    first_10ms_data_ = true;
  } else if (in_frame.rtp_timestamp_ != expected_in_ts_) {
    const uint32_t ratio = static_cast<uint32_t>(static_cast<double>(send_freq) /
                                                 static_cast<double>(in_frame.sample_rate_hz_));
    expected_codec_ts_ += (in_frame.rtp_timestamp_ - expected_in_ts_) * ratio;
    expected_in_ts_ = in_frame.rtp_timestamp_;
  }
  if (!resample && !down_mix) {
    expected_in_ts_ = in_frame.rtp_timestamp_ + in_frame.length_per_channel_;
    expected_codec_ts_ += in_frame.length_per_channel_;
    *ptr_out = &in_frame;
    return 0;
  }
  *ptr_out = &preprocess_frame_;
  preprocess_frame_.num_channels_ = in_frame.num_channels_;
  int16_t audio[kMaxRemixSamples];
  const int16_t* src = in_frame.samples_;
  if (down_mix) {
    // The resampler writes to preprocess_frame_.samples_, so a down-mix that is resampled
    // afterwards needs a buffer of its own.
    int16_t* dest = resample ? audio : preprocess_frame_.samples_;
    if (DownMix(in_frame, dest) < 0) return -1;
    preprocess_frame_.num_channels_ = 1;
    src = dest;
  }
  preprocess_frame_.rtp_timestamp_ = expected_codec_ts_;
  preprocess_frame_.length_per_channel_ = in_frame.length_per_channel_;
  preprocess_frame_.sample_rate_hz_ = in_frame.sample_rate_hz_;
  if (resample) {
    const int n = resampler_.Resample10Msec(src, in_frame.sample_rate_hz_, send_freq,
                                            preprocess_frame_.num_channels_,
                                            kMaxResampledSamples, preprocess_frame_.samples_);
    if (n < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot add 10 ms audio, resampling failed");
      return -1;
    }
    preprocess_frame_.length_per_channel_ = n;
    preprocess_frame_.sample_rate_hz_ = send_freq;
  }
  // From 48000 to 16000 Hz the block shrinks from 480 to 160 samples: the codec timeline moves by
  // 160 and the input timeline by 480.
  expected_codec_ts_ += preprocess_frame_.length_per_channel_;
  expected_in_ts_ += in_frame.length_per_channel_;
  return 0;
}

int AudioCodingModuleImpl::SetREDStatus(bool enable_red) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (enable_red && codec_fec_enabled_) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
               "Codec internal FEC and RED cannot be co-enabled.");
    return -1;
  }
  // Only a real change clears the stored block, but is_first_red_ below is set on every accepted
  // call, so with RED on the next speech frame is stored rather than sent by itself.
  if (red_enabled_ != enable_red) {
    std::memset(red_buffer_, 0, kRedBufferBytes);
    ResetFragmentation(2);
    red_enabled_ = enable_red;
  }
  is_first_red_ = true;
  return 0;
}

bool AudioCodingModuleImpl::REDStatus() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return red_enabled_;
}

// Without a registered encoder only the flag is kept; it still makes SetREDStatus(true) fail.
int AudioCodingModuleImpl::SetCodecFEC(bool enable_codec_fec) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (enable_codec_fec && red_enabled_) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
               "Codec internal FEC and RED cannot be co-enabled.");
    return -1;
  }
  if (RegisteredEncoder()) {
    if (codecs_[current_send_codec_idx_]->SetFEC(enable_codec_fec) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Set codec internal FEC failed.");
      return -1;
    }
  }
  codec_fec_enabled_ = enable_codec_fec;
  return 0;
}

bool AudioCodingModuleImpl::CodecFEC() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return codec_fec_enabled_;
}

// Without a registered encoder this succeeds and keeps nothing.
int AudioCodingModuleImpl::SetPacketLossRate(int packet_loss_rate) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (RegisteredEncoder() && RegisteredEncoder()->SetPacketLossRate(packet_loss_rate) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Set packet loss rate failed.");
    return -1;
  }
  return 0;
}

int AudioCodingModuleImpl::SetVAD(bool enable_dtx, bool enable_vad, ACMVADMode vad_mode) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return SetVADLocked(enable_dtx, enable_vad, vad_mode);
}

// Expects the lock to be held. An unknown mode changes nothing, while a request to turn either on
// for stereo or dual streaming clears both flags, stores the mode and fails.
int AudioCodingModuleImpl::SetVADLocked(bool enable_dtx, bool enable_vad, ACMVADMode vad_mode) {
  if (vad_mode < VADNormal || vad_mode > VADVeryAggr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Invalid VAD Mode %d, no change is made to VAD/DTX status",
               static_cast<int>(vad_mode));
    return -1;
  }
  if ((enable_dtx || enable_vad) && (stereo_send_ || secondary_encoder_)) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               stereo_send_ ? "VAD/DTX not supported for stereo sending"
                            : "VAD/DTX not supported when dual-streaming is enabled.");
    dtx_enabled_ = false;
    vad_enabled_ = false;
    vad_mode_ = vad_mode;
    return -1;
  }
  dtx_enabled_ = enable_dtx;
  vad_enabled_ = enable_vad;
  vad_mode_ = vad_mode;
  if (RegisteredEncoder()) {
    // The encoder gets pointers to the module's own flags, so what it settles on is what VAD()
    // reports afterwards.
    if (codecs_[current_send_codec_idx_]->SetVAD(&dtx_enabled_, &vad_enabled_, &vad_mode_) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "SetVAD failed");
      dtx_enabled_ = false;
      vad_enabled_ = false;
      return -1;
    }
  }
  return 0;
}

int AudioCodingModuleImpl::VAD(bool* dtx_enabled, bool* vad_enabled, ACMVADMode* vad_mode) const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  *dtx_enabled = dtx_enabled_;
  *vad_enabled = vad_enabled_;
  *vad_mode = vad_mode_;
  return 0;
}

int AudioCodingModuleImpl::ReplaceInternalDTXWithTavixRtc(bool use_tavixrtc_dtx) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!RegisteredEncoder()) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot replace codec internal DTX when no send codec is registered.");
    return -1;
  }
  const int res = codecs_[current_send_codec_idx_]->ReplaceInternalDTX(use_tavixrtc_dtx);
  // Result 1 is turned into success with VAD switched on; other results are returned as they are.
  if (res == 1) {
    vad_enabled_ = true;
    return 0;
  }
  if (res < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Failed to set ReplaceInternalDTXWithTavixRtc(%d)",
               use_tavixrtc_dtx ? 1 : 0);
  }
  return res;
}

int AudioCodingModuleImpl::IsInternalDTXReplacedWithTavixRtc(bool* uses_tavixrtc_dtx) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!RegisteredEncoder()) return -1;
  return codecs_[current_send_codec_idx_]->IsInternalDTXReplaced(uses_tavixrtc_dtx) < 0 ? -1 : 0;
}

int AudioCodingModuleImpl::RegisterVADCallback(ACMVADCallback* vad_callback) {
  Trace::Add(kTraceDebug, kTraceAudioCoding, id_, "RegisterVADCallback()");
  CriticalSectionScoped lock(callback_crit_sect_.get());
  vad_callback_ = vad_callback;
  return 0;
}

int AudioCodingModuleImpl::SetISACMaxRate(int max_rate_bps) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("SetISACMaxRate")) return -1;
  return codecs_[current_send_codec_idx_]->SetISACMaxRate(static_cast<uint32_t>(max_rate_bps));
}

int AudioCodingModuleImpl::SetISACMaxPayloadSize(int max_payload_len_bytes) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("SetISACMaxPayloadSize")) return -1;
  // The size must fit in 16 bits, since the cast drops the rest.
  return codecs_[current_send_codec_idx_]->SetISACMaxPayloadSize(
      static_cast<uint16_t>(max_payload_len_bytes));
}

int AudioCodingModuleImpl::ConfigISACBandwidthEstimator(int init_frame_size_ms, int init_rate_bps,
                                                        bool enforce_frame_size) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("ConfigISACBandwidthEstimator")) return -1;
  // The frame size must fit in 8 bits and the rate in 16.
  return codecs_[current_send_codec_idx_]->ConfigISACBandwidthEstimator(
      static_cast<uint8_t>(init_frame_size_ms), static_cast<uint16_t>(init_rate_bps),
      enforce_frame_size);
}

int AudioCodingModuleImpl::SetOpusMaxBandwidth(int bandwidth_hz) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("SetOpusMaxBandwidth")) return -1;
  return codecs_[current_send_codec_idx_]->SetOpusMaxBandwidth(bandwidth_hz);
}

int AudioCodingModuleImpl::SetZubeBitRate(int rate) {
  // Only stores the rate: RegisterSendCodec() applies it when ZUBE or QELT is set up as a new send
  // codec, not to one already running.
  if (rate == 0 || (rate >= 8000 && rate <= 40000)) {
    zube_send_rate_ = rate;
    return 0;
  }
  return -1;
}

int AudioCodingModuleImpl::SetDtxMode(DtxModes mode) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  // Read by ProcessSingleStream(), where kDtxModeZube changes the frame types given to the
  // callback.
  dtx_mode_ = mode;
  return 0;
}

int AudioCodingModuleImpl::RegisterAudioFileCallback(ACMAudioFileCallback* callback) {
  audio_file_callback_ = callback;
  return 0;
}

void AudioCodingModuleImpl::ClearCodecInternalBuffer() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (RegisteredEncoder()) RegisteredEncoder()->ClearCodecInternalBuffer();
}

int AudioCodingModuleImpl::REDPayloadISAC(int isac_rate, int isac_bw_estimate, uint8_t* payload,
                                          int16_t* length_bytes) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("EncodeData")) return -1;
  return codecs_[current_send_codec_idx_]->REDPayloadISAC(
      isac_rate, static_cast<int16_t>(isac_bw_estimate), payload, length_bytes);
}

void AudioCodingModuleImpl::DestructEncoderInst(void* inst) {
  Trace::Add(kTraceDebug, kTraceAudioCoding, id_, "DestructEncoderInst()");
  CriticalSectionScoped lock(acm_crit_sect_.get());
  // The instance is handed to the wrapper of the current send encoder, so without a registered
  // codec nothing is destroyed.
  if (HaveValidEncoder("DestructEncoderInst"))
    codecs_[current_send_codec_idx_]->DestructEncoderInst(inst);
}

// ---- Receive side -------------------------------------------------------------

namespace {
const char kMuteSpeakerKey[] = "che.audio.mute.speakerphone";
}  // namespace

int AudioCodingModuleImpl::InitializeReceiver() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return InitializeReceiverSafe();
}

// Brings the receiver to its start state: codecs removed, delays at 0, buffer emptied, and only
// the RED and CN rows registered, so other receive codecs have to be registered again. The caller
// holds acm_crit_sect_, apart from the constructor.
int AudioCodingModuleImpl::InitializeReceiverSafe() {
  if (!receiver_.has_jitter_buffer()) return -1;
  // The first run has nothing registered yet and skips the removal.
  if (receiver_initialized_ && receiver_.RemoveAllCodecs() < 0) return -1;
  receiver_.set_id(id_);
  receiver_.ResetInitialDelay();
  receiver_.SetMinimumDelay(0);
  receiver_.SetMaximumDelay(0);
  receiver_.FlushBuffers();
  for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
    const CodecInst& row = ACMCodecDB::database_[i];
    if (!SameCodecName(row.plname, "RED") && !SameCodecName(row.plname, "CN")) continue;
    // The payload types are the table's, not those set by RegisterSendCodec().
    if (receiver_.AddCodec(i, static_cast<uint8_t>(row.pltype), 1, nullptr) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot register master codec.");
      return -1;
    }
  }
  // Set last, so that after a first run that failed, RegisterReceiveCodec() and
  // SetInitialPlayoutDelay() try the set-up again.
  receiver_initialized_ = true;
  return 0;
}

int AudioCodingModuleImpl::ReceiveFrequency() const {
  const int codec_id = receiver_.last_audio_codec_id();
  return codec_id < 0 ? receiver_.current_sample_rate_hz() : ACMCodecDB::CodecFreq(codec_id);
}

int AudioCodingModuleImpl::PlayoutFrequency() const { return receiver_.current_sample_rate_hz(); }

int AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& codec) {
  if (codec.channels > 2 || codec.channels < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Unsupported number of channels, %d.",
               codec.channels);
    return -1;
  }
  CriticalSectionScoped lock(acm_crit_sect_.get());
  // Repeats the set-up that the constructor attempted, so that RED and CN are present before other
  // codecs.
  if (!receiver_initialized_ && InitializeReceiverSafe() < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot initialize receiver, failed registering codec.");
    return -1;
  }
  int mirror_id = -1;
  const int codec_id = ACMCodecDB::ReceiverCodecNumber(codec, &mirror_id);
  if (codec_id < 0 || codec_id >= ACMCodecDB::kNumCodecs) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Wrong codec params to be registered as receive codec");
    return -1;
  }
  // RTP gives the payload type 7 bits, so 127 is the limit.
  if (codec.pltype < 0 || codec.pltype > 127) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid payload-type %d for %s.",
               codec.pltype, codec.plname);
    return -1;
  }
  return receiver_.AddCodec(codec_id, static_cast<uint8_t>(codec.pltype), codec.channels, nullptr);
}

int AudioCodingModuleImpl::UnregisterReceiveCodec(uint8_t payload_type) {
  return receiver_.RemoveCodec(payload_type);
}

int AudioCodingModuleImpl::ReceiveCodec(CodecInst* current_codec) const {
  return receiver_.LastAudioCodec(current_codec);
}

int AudioCodingModuleImpl::IncomingPacket(const uint8_t* incoming_payload,
                                          int32_t payload_length,
                                          const TavixRtcRTPHeader& rtp_header) {
  if (payload_length < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  // Read before the packet goes in, so that the comparison below shows whether this packet changed
  // the audio codec.
  const int last_audio_pltype = receiver_.last_audio_payload_type();
  if (receiver_.InsertPacket(rtp_header, incoming_payload, payload_length) < 0) return -1;
  if (receiver_.last_audio_payload_type() != last_audio_pltype) {
    const int codec_id = receiver_.last_audio_codec_id();
    CriticalSectionScoped lock(acm_crit_sect_.get());
    // Wrappers in codecs_ are made by RegisterSendCodec(), so the slot is empty for a codec that
    // is only received.
    if (codec_id >= 0 && codecs_[codec_id])
      codecs_[codec_id]->UpdateDecoderSampFreq(static_cast<int16_t>(codec_id));
  }
  return 0;
}

int AudioCodingModuleImpl::IncomingPayload(const uint8_t* incoming_payload,
                                           int32_t payload_length, uint8_t payload_type,
                                           uint32_t timestamp, uint16_t sequence_number) {
  if (payload_length < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  // The header is put together from the arguments and kept between calls, so fields not set here
  // keep their values.
  if (!aux_rtp_header_) {
    aux_rtp_header_.reset(new TavixRtcRTPHeader);
    aux_rtp_header_->header.sequenceNumber = 0x1234;
  }
  aux_rtp_header_->header.payloadType = payload_type;
  aux_rtp_header_->header.timestamp = timestamp;
  aux_rtp_header_->header.sequenceNumber = sequence_number;

  // Frames far behind the playout point (a sender that restarted its
  // timeline) would never play; a run of them empties the buffer.
  const uint32_t f = static_cast<uint32_t>(std::max(PlayoutFrequency(), 0));
  uint32_t playout = 0;
  if (receiver_.GetPlayoutTimestamp(&playout)) {
    // Both differences are modulo 2^32. |d| is the distance back from the playout point, and
    // |before| tells a real lag from a frame ahead, which also gives a large |d|: playout 100 and
    // timestamp 260 give d = 2^32 - 160, but |before| is false.
    const uint32_t d = playout - timestamp;
    const bool before = static_cast<uint32_t>(timestamp - playout) >= 0x7FFFFFFFu;
    // At 16000 Hz, playout 200000 and timestamp 30000 give d = 170000, above 10 * f, so the frame
    // is stale. With playout 70000 and timestamp 8000, d = 62000 is above 2 * f and the timestamp
    // lies within the first second, so it is stale as well.
    const bool stale = playout > 4 * f && before && (d > 10 * f || (d > 2 * f && timestamp < f));
    if (stale) {
      // The test comes before the increment, so 20 stale frames in a row are only counted and the
      // 21st empties the buffer. A frame that is not stale starts the count again.
      if (stale_timestamp_count_ >= 20) {
        receiver_.FlushBuffers();
        Trace::Add(kTraceStateInfo, kTraceAudioCoding, -1,
                   "More than 20 small ts frames arrived, flush netjitter buffer");
      }
      ++stale_timestamp_count_;
    } else {
      stale_timestamp_count_ = 0;
    }
  }
  return IncomingPacket(incoming_payload, payload_length, *aux_rtp_header_);
}

int AudioCodingModuleImpl::SetMinimumPlayoutDelay(int time_ms) {
  if (time_ms < 0 || time_ms > 10000) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Delay must be in the range of 0-1000 milliseconds.");
    return -1;
  }
  return receiver_.SetMinimumDelay(time_ms);
}

int AudioCodingModuleImpl::SetMaximumPlayoutDelay(int time_ms) {
  if (time_ms < 0 || time_ms > 10000) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Delay must be in the range of 0-1000 milliseconds.");
    return -1;
  }
  return receiver_.SetMaximumDelay(time_ms);
}

int AudioCodingModuleImpl::SetAudioRouting(int routing) {
  if (routing < 0 || routing > 4) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Audio routing value invalid.");
    return -1;
  }
  NetJitter* jitter = receiver_.jitter_buffer();
  return jitter && jitter->SetAudioRouting(routing) ? 0 : -1;
}

int AudioCodingModuleImpl::SetExternalJitterInfo(int delay_ms, bool enable) {
  if (delay_ms < 0) return -1;
  NetJitter* jitter = receiver_.jitter_buffer();
  if (jitter && jitter->SetExternalJitterInfo(delay_ms, enable)) return 0;
  LOG(LS_WARNING) << "\"AcmReceiver::SetExternalJitterInfo\" failed: " << delay_ms;
  return -1;
}

int AudioCodingModuleImpl::LeastRequiredDelayMs() const { return receiver_.LeastRequiredDelayMs(); }

int AudioCodingModuleImpl::PlayoutTimestamp(uint32_t* timestamp) {
  return receiver_.GetPlayoutTimestamp(timestamp) ? 0 : -1;
}

void AudioCodingModuleImpl::FlushReceiveBuffers() {
  receiver_.FlushBuffers();
  // The run of stale frames was measured against the old timeline.
  stale_timestamp_count_ = 0;
  Trace::Add(kTraceStateInfo, kTraceAudioCoding, id_, "flush netjitter buffer for a new timeline");
}

int AudioCodingModuleImpl::DecoderEstimatedBandwidth() const {
  const int codec_id = receiver_.last_audio_codec_id();
  if (codec_id < 0) return -1;
  if (SameCodecName(ACMCodecDB::database_[codec_id].plname, "ISAC")) return -1;
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return codecs_[codec_id] ? codecs_[codec_id]->GetEstimatedBandwidth() : -1;
}

int AudioCodingModuleImpl::SetPlayoutMode(AudioPlayoutMode mode) {
  NetJitter* jitter = receiver_.jitter_buffer();
  if (!jitter) return -1;
  // Indexed by AudioPlayoutMode, in the order voice, fax, streaming, off; a value outside 0 to 3
  // falls back to kPlayoutOn.
  static const NetJitterPlayoutMode kToJitter[] = {kPlayoutOn, kPlayoutFax, kPlayoutStreaming,
                                                   kPlayoutOff};
  const int m = static_cast<int>(mode);
  jitter->SetPlayoutMode(m >= 0 && m <= 3 ? kToJitter[m] : kPlayoutOn);
  return 0;
}

AudioPlayoutMode AudioCodingModuleImpl::PlayoutMode() const {
  // jitter_buffer() is not a const member, hence the cast; only PlayoutMode() is called through
  // it.
  NetJitter* jitter = const_cast<AcmReceiver&>(receiver_).jitter_buffer();
  if (!jitter) return voice;
  // Indexed by the jitter buffer's own numbering, which puts off second, while AudioPlayoutMode
  // puts it last. This table and the one in SetPlayoutMode() must stay inverse to each other.
  static const AudioPlayoutMode kFromJitter[] = {voice, off, fax, streaming};
  const int m = static_cast<int>(jitter->PlayoutMode());
  return m >= 0 && m <= 3 ? kFromJitter[m] : voice;
}

int AudioCodingModuleImpl::PlayoutData10Ms(int desired_freq_hz, AudioFrame* audio_frame) {
  if (receiver_.GetAudio(desired_freq_hz, audio_frame) != 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "PlayoutData failed, RecOut Failed");
    return -1;
  }
  // Every receive side acts once on each setting of the mute parameter and
  // leaves the parameter as it is (writing false back let only the first
  // user of a call flush).
  tavix::media::MediaEngineParameterCollection* parameters =
      config_ && config_->Context() ? config_->Context()->parameter_collection() : nullptr;
  if (parameters) {
    // The write count, not the value, shows a new setting, so writing true again flushes again,
    // while writing false is only noted.
    const unsigned long long count = parameters->WriteCount(kMuteSpeakerKey);
    if (count != mute_write_count_) {
      mute_write_count_ = count;
      bool mute = false;
      if (parameters->GetBool(kMuteSpeakerKey, &mute) && mute) {
        // The block already fetched in this call is still played; the flush affects what comes
        // after it.
        receiver_.FlushBuffers();
        Trace::Add(kTraceStateInfo, kTraceAudioCoding, id_,
                   "flush netjitter buffer due to MuteAllRemoteAudioStreams");
      }
    }
  }
  audio_frame->stream_id_ = id_;
  CriticalSectionScoped lock(callback_crit_sect_.get());
  if (audio_file_callback_) {
    audio_file_callback_->IncomingData(
        audio_frame->rtp_timestamp_, 0, audio_frame->samples_,
        static_cast<size_t>(audio_frame->length_per_channel_) * audio_frame->num_channels_ * 2);
  }
  return 0;
}

int AudioCodingModuleImpl::NetworkStatistics(ACMNetworkStatistics* statistics) {
  receiver_.NetworkStatistics(statistics);
  return 0;
}

int AudioCodingModuleImpl::SetInitialPlayoutDelay(int delay_ms) {
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    // The set-up resets the initial delay, so it has to come before the new delay is set.
    if (!receiver_initialized_ && InitializeReceiverSafe() < 0) return -1;
  }
  return receiver_.SetInitialDelay(delay_ms);
}

int AudioCodingModuleImpl::EnableNack(size_t max_nack_list_size) {
  return receiver_.EnableNack(max_nack_list_size);
}

void AudioCodingModuleImpl::DisableNack() { receiver_.DisableNack(); }

std::vector<uint16_t> AudioCodingModuleImpl::GetNackList(int round_trip_time_ms) const {
  return receiver_.GetNackList(round_trip_time_ms);
}

void AudioCodingModuleImpl::GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const {
  receiver_.GetDecodingCallStatistics(call_stats);
}

int AudioCodingModuleImpl::StartRecapPlaying() {
  NetJitter* jitter = receiver_.jitter_buffer();
  return jitter ? jitter->StartRecap() : -1;
}

int AudioCodingModuleImpl::StopRecapPlaying() {
  NetJitter* jitter = receiver_.jitter_buffer();
  return jitter ? jitter->StopRecap() : -1;
}

int AudioCodingModuleImpl::SetBweEnable(bool enable) {
  receiver_.EnableBwe(enable);
  return 0;
}

int AudioCodingModuleImpl::PullRecapArray(uint8_t* recap) {
  NetJitter* jitter = receiver_.jitter_buffer();
  return jitter && recap ? jitter->PullRecapArray(recap) : -1;
}

int AudioCodingModuleImpl::SetRecapFunctionEnable(bool enable) {
  NetJitter* jitter = receiver_.jitter_buffer();
  if (!jitter) return -1;
  return enable ? jitter->EnableRecap() : jitter->DisableRecap();
}

int AudioCodingModuleImpl::SetOriginalPackSize(int pack_size, int frame_count, int option) {
  NetJitter* jitter = receiver_.jitter_buffer();
  return jitter && jitter->SetOriginalPackSize(pack_size, frame_count, option) ? 0 : -1;
}

int AudioCodingModuleImpl::PacketInJitter(uint32_t* packets) {
  NetJitter* jitter = receiver_.jitter_buffer();
  if (!jitter) return -1;
  int num = 0, max = 0, frame = 0, op = 0;
  // The call reports four figures at once; only the first is used here, and
  // SupperJitterBufferCMD() uses the last.
  jitter->GetNetJitterSimpleStatus(&num, &max, &frame, &op);
  *packets = static_cast<uint32_t>(num);
  return 0;
}

int AudioCodingModuleImpl::SupperJitterBufferCMD(uint16_t* cmd) {
  NetJitter* jitter = receiver_.jitter_buffer();
  if (!jitter) return -1;
  int num = 0, max = 0, frame = 0, op = 0;
  jitter->GetNetJitterSimpleStatus(&num, &max, &frame, &op);
  *cmd = static_cast<uint16_t>(op);
  return 0;
}

int AudioCodingModuleImpl::LostTimestamp(uint32_t* timestamp) { return PlayoutTimestamp(timestamp); }

int AudioCodingModuleImpl::MaxMinTSInJitter(uint32_t* max_ts, uint32_t* min_ts) {
  NetJitter* jitter = receiver_.jitter_buffer();
  if (!jitter) return -1;
  jitter->MaxMinTSInNetJitter(max_ts, min_ts);
  return 0;
}

int AudioCodingModuleImpl::MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) {
  NetJitter* jitter = receiver_.jitter_buffer();
  return jitter ? jitter->GetMaxMinSeqNumber(max_seq, min_seq) : -1;
}

int AudioCodingModuleImpl::MaxDelayInJitter(uint32_t* delay) {
  NetJitter* jitter = receiver_.jitter_buffer();
  return jitter ? jitter->GetMaxDelayInJitter(delay) : -1;
}

}  // namespace acm2
}  // namespace TavixRTC
