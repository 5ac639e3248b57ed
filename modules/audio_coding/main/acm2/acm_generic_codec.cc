/*
 * Queues 10 ms blocks of interleaved audio with their timestamps, cuts encoder frames from the
 * queue, and sends comfort noise in place of silence when VAD and DTX are on. InitEncoder has to
 * come first, because it creates the codec instance, sets the frame shape and allocates the
 * buffers; then Add10MsData fills the queue and Encode drains it through InternalEncode. Both
 * buffers start at index 0 and are compacted after an encode, so the first timestamp belongs to
 * the first sample. Methods with a Safe twin take codec_wrapper_lock_ and call the twin, which
 * expects the lock to be held and takes none itself.
 */
#include "modules/audio_coding/main/acm2/acm_generic_codec.h"

#include <cstring>

#include "modules/audio_coding/main/acm2/acm_codec_database.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace acm2 {

namespace {

// How many timestamps stand for |samples| (all channels) at |freq|.
int BlocksOf(int samples, int channels, int freq) {
  // Integer division drops a partial block: 480 mono samples at 16000 Hz give 480 * 100 / 16000 =
  // 3 timestamps, 400 samples give 2. A freq of 0 yields 0 rather than a division by zero.
  return freq > 0 ? samples / channels * 100 / freq : 0;
}

}  // namespace

// Leaves the object unable to encode: a frame length of -1 keeps HasFrameToEncode false, and the
// null buffers make Add10MsDataSafe reject blocks until InitEncoderSafe has run.
ACMGenericCodec::ACMGenericCodec()
    : in_audio_ix_write_(0),
      in_audio_ix_read_(0),
      in_timestamp_ix_write_(0),
      in_audio_(nullptr),
      in_timestamp_(nullptr),
      frame_len_smpl_(-1),
      num_channels_(1),
      codec_id_(-1),
      num_missed_samples_(0),
      encoder_exist_(false),
      encoder_initialized_(false),
      has_internal_dtx_(false),
      ptr_vad_inst_(nullptr),
      vad_enabled_(false),
      vad_mode_(VADNormal),
      dtx_enabled_(false),
      ptr_dtx_inst_(nullptr),
      num_lpc_params_(8),
      sent_cn_previous_(false),
      prev_frame_cng_(0),
      has_internal_fec_(false),
      codec_wrapper_lock_(RWLockWrapper::CreateRWLock()),
      last_timestamp_(kInitialLastTimestamp),
      unique_id_(0) {
  for (int16_t& label : vad_label_) label = 0;
  std::memset(&encoder_params_, 0, sizeof(encoder_params_));
  // Zero from the memset would be a valid payload type, so the no-codec value has to be set
  // separately.
  encoder_params_.codec_inst.pltype = -1;
}

// Frees just what this class allocates. The codec instance is not released here, because the
// subclass part of the object is already destroyed at this point.
ACMGenericCodec::~ACMGenericCodec() {
  if (ptr_vad_inst_) TavixRtcVad_Free(ptr_vad_inst_);
  delete[] in_audio_;
  delete[] in_timestamp_;
  if (ptr_dtx_inst_) TavixRtcCng_FreeEnc(ptr_dtx_inst_);
}

// Accepts any decoder frequency without doing anything, while the encoder counterpart below
// refuses every change.
int16_t ACMGenericCodec::UpdateDecoderSampFreq(int16_t) { return 0; }

int16_t ACMGenericCodec::UpdateEncoderSampFreq(uint16_t) {
  Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
             "It is asked for a change in smapling frequency while the current  send-codec "
             "supports only one sampling rate.");
  return -1;
}

// Reads the frequency from the codec table by codec_id_. On failure the output is left untouched,
// so callers either check the result or preset the variable. The highest rate handled here, 48000,
// still fits in 16 unsigned bits.
int16_t ACMGenericCodec::EncoderSampFreq(uint16_t* samp_freq_hz) {
  const int f = ACMCodecDB::CodecFreq(codec_id_);
  if (f < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "EncoderSampFreq: codec frequency is negative");
    return -1;
  }
  *samp_freq_hz = static_cast<uint16_t>(f);
  return 0;
}

int32_t ACMGenericCodec::ConfigISACBandwidthEstimator(uint8_t, uint16_t, bool) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, unique_id_,
             "The send-codec is not iSAC, failed to config iSAC bandwidth estimator.");
  return -1;
}

int32_t ACMGenericCodec::SetISACMaxPayloadSize(uint16_t) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, unique_id_,
             "The send-codec is not iSAC, failed to set iSAC max payload-size.");
  return -1;
}

int32_t ACMGenericCodec::SetISACMaxRate(uint32_t) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, unique_id_,
             "The send-codec is not iSAC, failed to set iSAC max rate.");
  return -1;
}

int16_t ACMGenericCodec::REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*) {
  Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
             "Error: REDPayloadISAC is an iSAC specific function");
  return -1;
}

int ACMGenericCodec::SetOpusMaxBandwidth(int) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, unique_id_,
             "The send-codec is not Opus, failed to set maximum bandwidth.");
  return -1;
}

AudioDecoder* ACMGenericCodec::Decoder(int) { return nullptr; }
int ACMGenericCodec::SetFEC(bool) { return -1; }
// Reports success but ignores the rate, unlike SetFEC, which fails by default.
int ACMGenericCodec::SetPacketLossRate(int) { return 0; }

int32_t ACMGenericCodec::Add10MsData(uint32_t timestamp, const int16_t* data,
                                     uint16_t length_per_channel, uint8_t audio_channel) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return Add10MsDataSafe(timestamp, data, length_per_channel, audio_channel);
}

// Appends one block and returns 0, returns -1 if the block is rejected, or returns minus the
// number of old samples, over all channels, that were discarded to make room. In that last case
// the new block has still been stored.
int32_t ACMGenericCodec::Add10MsDataSafe(uint32_t timestamp, const int16_t* data,
                                         uint16_t length_per_channel, uint8_t audio_channel) {
  uint16_t freq;
  if (EncoderSampFreq(&freq) < 0) return -1;
  // The length counts samples per channel and must be exactly 10 ms, for example 480 at 48000 Hz.
  // One timestamp per block is correct only under this rule.
  if (freq / 100 != length_per_channel) return -1;
  // Blocks go nowhere before the buffers exist, and never in a shape that
  // cannot fit them.
  if (!in_audio_ || !in_timestamp_ || !data || audio_channel < 1 ||
      length_per_channel * audio_channel > kMaxFrameSizeSamples)
    return -1;
  const int n = length_per_channel * audio_channel;
  // A repeated timestamp replaces the previous block: both write indices step back by one block,
  // and the normal append below then writes over it. If that block has already been encoded there
  // is nothing to step back over, and the new one is simply appended.
  if (timestamp == last_timestamp_) {
    if (in_audio_ix_write_ >= n && in_timestamp_ix_write_ > 0) {
      in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - n);
      --in_timestamp_ix_write_;
      Trace::Add(kTraceDebug, kTraceAudioCoding, unique_id_,
                 "Adding 10ms with previous timestamp, overwriting the previous 10ms");
    } else {
      Trace::Add(kTraceDebug, kTraceAudioCoding, unique_id_,
                 "Adding 10ms with previous timestamp, this will sound bad");
    }
  }
  // Set only after the checks have passed, so a rejected block does not make a later one look like
  // a repeat.
  last_timestamp_ = timestamp;

  // On overflow the oldest samples go and the new block ends up at the very end. With a full
  // buffer and a mono 16000 Hz block, n is 160, so missed is 160, the samples from index 160 on
  // move to the front, and one timestamp is dropped.
  if (in_audio_ix_write_ + n > kMaxFrameSizeSamples) {
    const int16_t missed = static_cast<int16_t>(in_audio_ix_write_ + n - kMaxFrameSizeSamples);
    const int keep = kMaxFrameSizeSamples - n;
    // The source index, in_audio_ix_write_ - keep, equals missed. The regions overlap, hence
    // memmove.
    std::memmove(in_audio_, in_audio_ + in_audio_ix_write_ - keep, sizeof(int16_t) * keep);
    std::memcpy(in_audio_ + keep, data, sizeof(int16_t) * n);
    int drop = BlocksOf(missed, audio_channel, freq);
    // Never more timestamps than the buffer holds.
    if (in_timestamp_ix_write_ - drop + 1 > kMaxNumTimestamps)
      drop = in_timestamp_ix_write_ + 1 - kMaxNumTimestamps;
    // Keeps the memmove length below from going negative.
    if (drop > in_timestamp_ix_write_) drop = in_timestamp_ix_write_;
    std::memmove(in_timestamp_, in_timestamp_ + drop,
                 sizeof(uint32_t) * (in_timestamp_ix_write_ - drop));
    in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - drop);
    in_timestamp_[in_timestamp_ix_write_++] = timestamp;
    in_audio_ix_write_ = kMaxFrameSizeSamples;
    IncreaseNoMissedSamples(missed);
    return -missed;
  }
  std::memcpy(in_audio_ + in_audio_ix_write_, data, sizeof(int16_t) * n);
  in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ + n);
  // The timestamp queue can be full while the audio still fits; the oldest entry then makes way so
  // that the write stays in bounds.
  if (in_timestamp_ix_write_ >= kMaxNumTimestamps) {
    std::memmove(in_timestamp_, in_timestamp_ + 1, sizeof(uint32_t) * (kMaxNumTimestamps - 1));
    --in_timestamp_ix_write_;
  }
  in_timestamp_[in_timestamp_ix_write_++] = timestamp;
  return 0;
}

// The frame length is per channel and the write index counts all channels: a stereo frame of 960
// needs 1920 queued samples. Takes the read lock itself, so it must not be called with the write
// lock held.
bool ACMGenericCodec::HasFrameToEncode() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return frame_len_smpl_ >= 0 && in_audio_ix_write_ >= frame_len_smpl_ * num_channels_;
}

int16_t ACMGenericCodec::Encode(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                uint32_t* timestamp, TavixRtcACMEncodingType* encoding_type) {
  // Too little audio is a normal result, not an error. The read lock is released before the write
  // lock is taken, so EncodeSafe checks the sample count again.
  if (!HasFrameToEncode()) {
    *timestamp = 0;
    *bitstream_len_byte = 0;
    *encoding_type = kNoEncoding;
    return 0;
  }
  WriteLockScoped lock(*codec_wrapper_lock_);
  return EncodeSafe(bitstream, bitstream_len_byte, timestamp, encoding_type);
}

// Encodes one frame from the front of the queue, as comfort noise or through InternalEncode, then
// removes the samples used. Returns the byte count or -1. InternalEncode has to advance
// in_audio_ix_read_ itself, since both the loop and the cleanup at the end rely on that index.
int16_t ACMGenericCodec::EncodeSafe(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                    uint32_t* timestamp, TavixRtcACMEncodingType* encoding_type) {
  const int basic_block = ACMCodecDB::BasicCodingBlock(codec_id_);
  if (basic_block < 0 || !encoder_exist_ || !encoder_initialized_ ||
      in_audio_ix_write_ < FrameSamples()) {
    *timestamp = 0;
    *bitstream_len_byte = 0;
    *encoding_type = kNoEncoding;
    // The same message also covers an encoder that is missing or not initialized and a queue
    // shorter than one frame.
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "EncodeSafe: error, basic coding sample block is negative");
    return -1;
  }
  in_audio_ix_read_ = 0;
  *timestamp = in_timestamp_ix_write_ > 0 ? in_timestamp_[0] : 0;
  int16_t status = 0;
  int16_t dtx_processed = 0;
  // Runs before the encoder so that silence can bypass it: a positive dtx_processed means comfort
  // noise is already in bitstream and InternalEncode must not run.
  status = ProcessFrameVADDTX(bitstream, bitstream_len_byte, &dtx_processed);
  // Preset to 0 so that, if the lookup fails, BlocksOf returns 0 and no timestamps are dropped.
  uint16_t freq = 0;
  EncoderSampFreq(&freq);
  if (status < 0) {
    *timestamp = 0;
    *bitstream_len_byte = 0;
    *encoding_type = kNoEncoding;
  } else if (dtx_processed > 0) {
    // Already a count over all channels, like the index it sets. It can be less than a frame when
    // only the first VAD block was replaced.
    in_audio_ix_read_ = dtx_processed;
    switch (freq) {
      case 8000: *encoding_type = kPassiveDTXNB; break;
      case 16000: *encoding_type = kPassiveDTXWB; break;
      case 32000: *encoding_type = kPassiveDTXSWB; break;
      case 48000: *encoding_type = kPassiveDTXFB; break;
      default:
        status = -1;
        Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
                   "EncodeSafe: Wrong sampling frequency for DTX.");
    }
    // Comfort noise may produce no bytes. If the previous frame was comfort noise too, or the
    // queue is used up, a single zero byte marked kNoEncoding is returned, so the result stays
    // above 0.
    if (*bitstream_len_byte == 0 &&
        (sent_cn_previous_ || in_audio_ix_read_ >= in_audio_ix_write_)) {
      // Nothing to send but the frame's place: an empty frame.
      *bitstream_len_byte = 1;
      bitstream[0] = 0;
      *encoding_type = kNoEncoding;
    }
    sent_cn_previous_ = true;
  } else {
    sent_cn_previous_ = false;
    // A basic block of 0 means that one InternalEncode call takes the whole frame; any other value
    // means it works in steps, repeated until a full frame has been read.
    if (basic_block == 0) {
      status = InternalEncode(bitstream, bitstream_len_byte, kMaxFrameSizeBytes);
      if (status < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
                   "EncodeSafe: error in internal_encode");
        *bitstream_len_byte = 0;
        *encoding_type = kNoEncoding;
      }
    } else {
      *bitstream_len_byte = 0;
      while (in_audio_ix_read_ < FrameSamples()) {
        const int16_t read_before = in_audio_ix_read_;
        int16_t bytes = 0;
        // Bytes accumulate over the steps, so each step gets just the space that is left.
        const int room = kMaxFrameSizeBytes - *bitstream_len_byte;
        status = InternalEncode(bitstream + *bitstream_len_byte, &bytes, room);
        // A step that fails, writes past the room or consumes nothing ends the frame.
        if (status < 0 || bytes < 0 || bytes > room || in_audio_ix_read_ <= read_before) {
          status = -1;
          *bitstream_len_byte = 0;
          *encoding_type = kNoEncoding;
          Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
                     "EncodeSafe: error in InternalEncode");
          break;
        }
        *bitstream_len_byte = static_cast<int16_t>(*bitstream_len_byte + bytes);
      }
    }
    if (status >= 0) {
      *encoding_type = vad_label_[0] == 1 ? kActiveNormalEncoded : kPassiveNormalEncoded;
      // An encoder may take in audio without giving output. Once that has emptied the queue, the
      // same one-byte empty frame is returned as in the DTX case.
      if (*bitstream_len_byte == 0 && in_audio_ix_read_ >= in_audio_ix_write_) {
        *bitstream_len_byte = 1;
        bitstream[0] = 0;
        *encoding_type = kNoEncoding;
      }
    }
  }

  // Drop what was consumed; a failed frame consumed nothing.
  if (status < 0) in_audio_ix_read_ = 0;
  if (in_audio_ix_read_ > in_audio_ix_write_) in_audio_ix_read_ = in_audio_ix_write_;
  // Timestamps leave together with their audio: 960 mono samples read at 48000 Hz remove 2. The
  // clamp after this keeps the move length from going negative.
  int blocks = BlocksOf(in_audio_ix_read_, num_channels_, freq);
  if (blocks > in_timestamp_ix_write_) blocks = in_timestamp_ix_write_;
  std::memmove(in_timestamp_, in_timestamp_ + blocks,
               sizeof(uint32_t) * (in_timestamp_ix_write_ - blocks));
  in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - blocks);
  // Moves the rest to the front, so that the next frame starts at index 0 and in_timestamp_[0] is
  // its timestamp.
  std::memmove(in_audio_, in_audio_ + in_audio_ix_read_,
               sizeof(int16_t) * (in_audio_ix_write_ - in_audio_ix_read_));
  in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - in_audio_ix_read_);
  in_audio_ix_read_ = 0;
  return status < 0 ? -1 : *bitstream_len_byte;
}

// Classifies the frame in one or two blocks and, if the first is silent and DTX is on, writes
// comfort noise for it. samples_processed is then the number of samples replaced, over all
// channels; 0 tells EncodeSafe to encode normally. A negative return fails the frame.
int16_t ACMGenericCodec::ProcessFrameVADDTX(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                            int16_t* samples_processed) {
  if (!vad_enabled_) {
    // Without VAD everything counts as speech, which makes EncodeSafe report kActiveNormalEncoded.
    for (int16_t& label : vad_label_) label = 1;
    *samples_processed = 0;
    return 0;
  }
  uint16_t freq;
  if (EncoderSampFreq(&freq) < 0) return -1;
  const int s10 = freq / 100;
  const int frame_ms = frame_len_smpl_ * 1000 / freq;
  int blocks[2];
  // Splits so that a block lasts at most 30 ms for frames up to 60 ms. At 16000 Hz, 20 ms gives
  // 320 and 0, 40 ms gives 320 and 320, and 60 ms gives 480 and 480.
  if (frame_ms == 40) {
    blocks[0] = blocks[1] = 2 * s10;
  } else if (frame_ms > 30) {
    blocks[0] = 3 * s10;
    blocks[1] = frame_len_smpl_ - 3 * s10;
  } else {
    blocks[0] = frame_len_smpl_;
    blocks[1] = 0;
  }
  const int num_blocks = blocks[1] > 0 ? 2 : 1;
  int16_t audio[kMaxVadSamples];
  int offset = 0;  // samples per channel before this block
  int16_t status = 0;
  *samples_processed = 0;
  for (int i = 0; i < num_blocks; ++i) {
    // Bounds the copy into the fixed local array.
    const int len = blocks[i] > kMaxVadSamples ? kMaxVadSamples : blocks[i];
    const int16_t* src = in_audio_ + offset * num_channels_;
    if (num_channels_ == 2) {
      // Stereo is averaged to one channel for the detector. The sum is computed as int, so 30000 +
      // 30000 does not overflow before it is halved.
      for (int k = 0; k < len; ++k) audio[k] = static_cast<int16_t>((src[2 * k] + src[2 * k + 1]) / 2);
    } else {
      std::memcpy(audio, src, sizeof(int16_t) * len);
    }
    status = static_cast<int16_t>(TavixRtcVad_Process(ptr_vad_inst_, freq, audio, len));
    vad_label_[i] = status;
    if (status < 0) {
      *samples_processed = static_cast<int16_t>(*samples_processed + len);
      return -1;
    }
    *samples_processed = 0;
    // Only the first block can become comfort noise, because consumed audio must come from the
    // front of the queue. A silent second block is merely labelled.
    if (status == 0 && i == 0 && dtx_enabled_ && !has_internal_dtx_) {
      *bitstream_len_byte = 0;
      for (int piece = 0; piece + s10 <= len; piece += s10) {
        int16_t bytes = 0;
        // Called once per 10 ms piece. The last argument is 1 just for the first piece after a
        // block that did not go this way, as prev_frame_cng_ is set straight after a successful
        // call.
        const int res = TavixRtcCng_Encode(
            ptr_dtx_inst_, in_audio_ + (offset + piece) * num_channels_, static_cast<int16_t>(s10),
            bitstream + *bitstream_len_byte, &bytes, prev_frame_cng_ == 0 ? 1 : 0);
        if (res < 0) return -1;
        status = static_cast<int16_t>(res);
        prev_frame_cng_ = 1;
        *samples_processed = static_cast<int16_t>(*samples_processed + s10 * num_channels_);
        *bitstream_len_byte = static_cast<int16_t>(*bitstream_len_byte + bytes);
      }
      // A block that is not a whole number of 10 ms pieces was covered only in part, so the result
      // is discarded and the frame goes to the encoder.
      if (*samples_processed != len * num_channels_) *samples_processed = 0;
    } else {
      prev_frame_cng_ = 0;
    }
    // Stops after comfort noise. A silent 60 ms mono frame at 16000 Hz therefore consumes 480
    // samples, and the other 480 stay queued for the next Encode.
    if (*samples_processed > 0) break;
    offset += blocks[i];
  }
  return status;
}

bool ACMGenericCodec::EncoderInitialized() {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return encoder_initialized_;
}

int16_t ACMGenericCodec::EncoderParams(TavixRtcACMCodecParams* enc_params) {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return EncoderParamsSafe(enc_params);
}

// Copies the stored settings and lets CurrentRate update the rate. Without an initialized encoder
// it returns -1 and clears only the name, payload type, packet size and rate; the other fields
// keep the caller's values.
int16_t ACMGenericCodec::EncoderParamsSafe(TavixRtcACMCodecParams* enc_params) {
  if (encoder_initialized_) {
    *enc_params = encoder_params_;
    int32_t rate = enc_params->codec_inst.rate;
    CurrentRate(&rate);
    enc_params->codec_inst.rate = rate;
    return 0;
  }
  enc_params->codec_inst.plname[0] = '\0';
  enc_params->codec_inst.pltype = -1;
  enc_params->codec_inst.pacsize = 0;
  enc_params->codec_inst.rate = 0;
  Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
             "EncoderParamsSafe: error, encoder not initialized");
  return -1;
}

// Needs no initialized encoder: it starts from the stored rate, which is 0 before the first
// InitEncoder.
int32_t ACMGenericCodec::CurrentBitRate() {
  ReadLockScoped lock(*codec_wrapper_lock_);
  int32_t rate = encoder_params_.codec_inst.rate;
  CurrentRate(&rate);
  return rate;
}

int16_t ACMGenericCodec::InitEncoder(TavixRtcACMCodecParams* codec_params,
                                     bool force_initialization) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return InitEncoderSafe(codec_params, force_initialization);
}

// Creates the encoder if needed, applies the parameters, empties the queue and sets up VAD and
// DTX. The VAD and DTX fields of codec_params are rewritten with what was really enabled.
int16_t ACMGenericCodec::InitEncoderSafe(TavixRtcACMCodecParams* codec_params,
                                         bool force_initialization) {
  int mirror_id = -1;
  const int codec_number = ACMCodecDB::CodecNumber(codec_params->codec_inst, &mirror_id);
  // A codec_id_ of -1 accepts any codec. Once it is set, the parameters must resolve to the same
  // table entry or to its mirror entry.
  if (codec_id_ >= 0 && codec_id_ != codec_number && codec_id_ != mirror_id) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InitEncoderSafe: current codec is not the same as the one given by codec_params");
    return -1;
  }
  // Without force, an initialized encoder keeps its old settings, and the new parameters are
  // ignored although 0 is returned.
  if (encoder_initialized_ && !force_initialization) return 0;
  if (!encoder_exist_) {
    encoder_initialized_ = false;
    if (CreateEncoder() < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
                 "InitEncoderSafe: cannot create encoder");
      return -1;
    }
  }
  const int32_t pacsize = codec_params->codec_inst.pacsize;
  const int32_t channels = codec_params->codec_inst.channels;
  // The sample buffer must hold a whole frame.
  if (pacsize < 0 || channels < 1 || channels > 2 || pacsize * channels > kMaxFrameSizeSamples) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: error in init encoder");
    encoder_initialized_ = false;
    return -1;
  }
  frame_len_smpl_ = static_cast<int16_t>(pacsize);
  num_channels_ = static_cast<int16_t>(channels);
  if (InternalInitEncoder(codec_params) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InitEncoderSafe: error in init encoder");
    encoder_initialized_ = false;
    return -1;
  }
  // Has to precede SetVADSafe, which reads the codec name and channel count from encoder_params_.
  encoder_params_ = *codec_params;
  encoder_initialized_ = true;
  // The buffers are allocated once, at their maximum size, and reused when the encoder is
  // initialized again with another frame length.
  if (!in_audio_) in_audio_ = new int16_t[kMaxFrameSizeSamples];
  if (!in_timestamp_) in_timestamp_ = new uint32_t[kMaxNumTimestamps];
  std::memset(in_audio_, 0, sizeof(int16_t) * kMaxFrameSizeSamples);
  std::memset(in_timestamp_, 0, sizeof(uint32_t) * kMaxNumTimestamps);
  in_audio_ix_write_ = 0;
  in_audio_ix_read_ = 0;
  in_timestamp_ix_write_ = 0;
  return SetVADSafe(&codec_params->enable_dtx, &codec_params->enable_vad, &codec_params->vad_mode);
}

int16_t ACMGenericCodec::CreateEncoder() {
  int16_t status = InternalCreateEncoder();
  if (status < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "CreateEncoder: error in internal create encoder");
    encoder_exist_ = false;
    return status;
  }
  encoder_exist_ = true;
  return 0;
}

int16_t ACMGenericCodec::ResetEncoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return ResetEncoderSafe();
}

// Empties the queue and restarts the codec with its current settings. Does nothing and returns 0
// before initialization, when the buffers may not exist yet.
int16_t ACMGenericCodec::ResetEncoderSafe() {
  if (!encoder_exist_ || !encoder_initialized_) return 0;
  in_audio_ix_write_ = 0;
  in_audio_ix_read_ = 0;
  in_timestamp_ix_write_ = 0;
  num_missed_samples_ = 0;
  std::memset(in_audio_, 0, sizeof(int16_t) * kMaxFrameSizeSamples);
  std::memset(in_timestamp_, 0, sizeof(uint32_t) * kMaxNumTimestamps);
  // Saved first, because DisableDTX and DisableVAD below clear these members.
  bool enable_vad = vad_enabled_;
  bool enable_dtx = dtx_enabled_;
  ACMVADMode mode = vad_mode_;
  if (InternalResetEncoder() < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "ResetEncoderSafe: error in reset encoder");
    return -1;
  }
  // Switching both off and on again gives them new instances; enabling something that is already
  // on would keep the old one with its history.
  DisableDTX();
  DisableVAD();
  int16_t status = SetVADSafe(&enable_dtx, &enable_vad, &mode);
  encoder_params_.enable_dtx = enable_dtx;
  encoder_params_.enable_vad = enable_vad;
  encoder_params_.vad_mode = mode;
  return status;
}

// By default a reset is a full initialization with the stored parameters.
int16_t ACMGenericCodec::InternalResetEncoder() { return InternalInitEncoder(&encoder_params_); }

// Frees the VAD and comfort noise instances, restores their defaults, and leaves the codec
// instance to DestructEncoderSafe. The pointers are nulled because the destructor frees whatever
// is still set.
void ACMGenericCodec::DestructEncoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (ptr_vad_inst_) {
    TavixRtcVad_Free(ptr_vad_inst_);
    ptr_vad_inst_ = nullptr;
  }
  vad_enabled_ = false;
  vad_mode_ = VADNormal;
  dtx_enabled_ = false;
  if (ptr_dtx_inst_) {
    TavixRtcCng_FreeEnc(ptr_dtx_inst_);
    ptr_dtx_inst_ = nullptr;
  }
  num_lpc_params_ = 8;
  DestructEncoderSafe();
}

int16_t ACMGenericCodec::SetBitRate(int32_t bitrate_bps) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetBitRateSafe(bitrate_bps);
}

// Changes nothing: by default the only acceptable rate is the one in the codec's table entry.
int16_t ACMGenericCodec::SetBitRateSafe(int32_t bitrate_bps) {
  CodecInst row;
  if (ACMCodecDB::Codec(codec_id_, &row) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "SetBitRateSafe: error in ACMCodecDB::Codec");
    return -1;
  }
  if (row.rate != bitrate_bps) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "SetBitRateSafe: rate value is not acceptable");
    return -1;
  }
  return 0;
}

int32_t ACMGenericCodec::GetEstimatedBandwidth() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return GetEstimatedBandwidthSafe();
}
// This and the other one-line defaults below report that the feature is not supported by returning
// -1.
int32_t ACMGenericCodec::GetEstimatedBandwidthSafe() { return -1; }

int32_t ACMGenericCodec::SetEstimatedBandwidth(int32_t bw) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetEstimatedBandwidthSafe(bw);
}
int32_t ACMGenericCodec::SetEstimatedBandwidthSafe(int32_t) { return -1; }

int32_t ACMGenericCodec::GetRedPayload(uint8_t* red_payload, int16_t* payload_bytes) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return GetRedPayloadSafe(red_payload, payload_bytes);
}
int32_t ACMGenericCodec::GetRedPayloadSafe(uint8_t*, int16_t*) { return -1; }

int32_t ACMGenericCodec::ReplaceInternalDTX(bool replace) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return ReplaceInternalDTXSafe(replace);
}
int32_t ACMGenericCodec::ReplaceInternalDTXSafe(bool) { return -1; }

int32_t ACMGenericCodec::IsInternalDTXReplaced(bool* replaced) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return IsInternalDTXReplacedSafe(replaced);
}
// With no internal DTX to replace, the answer is always false, and the query itself succeeds.
int32_t ACMGenericCodec::IsInternalDTXReplacedSafe(bool* replaced) {
  *replaced = false;
  return 0;
}

void ACMGenericCodec::DestructEncoderInst(void* ptr_inst) {
  if (!ptr_inst) return;
  WriteLockScoped lock(*codec_wrapper_lock_);
  InternalDestructEncoderInst(ptr_inst);
}

int16_t ACMGenericCodec::SetVAD(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetVADSafe(enable_dtx, enable_vad, mode);
}

// The flags and mode are requests on entry, and the flags report the real state on return. DTX is
// settled before VAD because it can force VAD on.
int16_t ACMGenericCodec::SetVADSafe(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode) {
  const char* name = encoder_params_.codec_inst.plname;
  // These codecs and all stereo streams run without VAD and DTX. A request for them is not an
  // error: the flags come back false and the result is 0.
  if (SameCodecName(name, "OPUS") || SameCodecName(name, "OPUSSWB") ||
      SameCodecName(name, "OPUSFB") || SameCodecName(name, "AACLC") ||
      encoder_params_.codec_inst.channels == 2) {
    DisableDTX();
    DisableVAD();
    *enable_dtx = false;
    *enable_vad = false;
    return 0;
  }
  const bool g729 = SameCodecName(name, "G729") && !has_internal_dtx_;
  if (*enable_dtx) {
    // The qualified name runs this class's own version, bypassing an override, so that G729
    // without internal DTX gets the generic comfort noise.
    const int16_t res = g729 ? ACMGenericCodec::EnableDTX() : EnableDTX();
    if (res < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetVADSafe: error in enable DTX");
      *enable_dtx = false;
      *enable_vad = vad_enabled_;
      return -1;
    }
    // Generic DTX depends on VAD: ProcessFrameVADDTX returns early when VAD is off and would never
    // produce comfort noise.
    if (!has_internal_dtx_) *enable_vad = true;
  } else {
    if (g729) {
      ACMGenericCodec::DisableDTX();
    } else {
      DisableDTX();
    }
    *enable_dtx = false;
  }
  if (*enable_vad) {
    const int16_t res = EnableVAD(*mode);
    if (res < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetVADSafe: error in enable VAD");
      // Without working VAD labels DTX cannot run, so it is undone as well.
      DisableDTX();
      *enable_dtx = false;
      *enable_vad = false;
      return res;
    }
    return 0;
  }
  DisableVAD();
  return 0;
}

// Creates the comfort noise encoder at the codec's own frequency. Repeated calls keep the existing
// instance, so a changed num_lpc_params_ takes effect only after DisableDTX. On failure the
// instance is freed and DTX stays off.
int16_t ACMGenericCodec::EnableDTX() {
  if (has_internal_dtx_) return -1;
  if (!dtx_enabled_) {
    uint16_t freq = 0;
    if (TavixRtcCng_CreateEnc(&ptr_dtx_inst_) < 0) {
      ptr_dtx_inst_ = nullptr;
      return -1;
    }
    if (EncoderSampFreq(&freq) < 0 || TavixRtcCng_InitEnc(ptr_dtx_inst_, freq, 100, num_lpc_params_) < 0) {
      TavixRtcCng_FreeEnc(ptr_dtx_inst_);
      ptr_dtx_inst_ = nullptr;
      return -1;
    }
    dtx_enabled_ = true;
  }
  return 0;
}

// Refuses when the codec has its own DTX, and may be called repeatedly otherwise.
int16_t ACMGenericCodec::DisableDTX() {
  if (has_internal_dtx_) return -1;
  if (ptr_dtx_inst_) {
    TavixRtcCng_FreeEnc(ptr_dtx_inst_);
    ptr_dtx_inst_ = nullptr;
  }
  dtx_enabled_ = false;
  return 0;
}

// Turns VAD on, or only changes the mode if it is already running.
int16_t ACMGenericCodec::EnableVAD(ACMVADMode mode) {
  if (mode < VADNormal || mode > VADVeryAggr) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EnableVAD: error in VAD mode range");
    return -1;
  }
  bool created = false;
  if (!vad_enabled_ || !ptr_vad_inst_) {
    if (TavixRtcVad_Create(&ptr_vad_inst_) < 0) {
      ptr_vad_inst_ = nullptr;
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EnableVAD: error in create VAD");
      return -1;
    }
    if (TavixRtcVad_Init(ptr_vad_inst_) < 0) {
      TavixRtcVad_Free(ptr_vad_inst_);
      ptr_vad_inst_ = nullptr;
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "EnableVAD: error in init VAD");
      return -1;
    }
    created = true;
  }
  if (TavixRtcVad_set_mode(ptr_vad_inst_, mode) < 0) {
    // Only an instance made in this call is freed. One that was already running stays enabled, and
    // vad_mode_ keeps its old value.
    if (created) {
      TavixRtcVad_Free(ptr_vad_inst_);
      ptr_vad_inst_ = nullptr;
      vad_enabled_ = false;
    }
    Trace::Add(kTraceDebug, kTraceAudioCoding, unique_id_, "EnableVAD: failed to set the VAD mode");
    return -1;
  }
  vad_mode_ = mode;
  vad_enabled_ = true;
  return 0;
}

void ACMGenericCodec::DisableVAD() {
  if (ptr_vad_inst_) {
    TavixRtcVad_Free(ptr_vad_inst_);
    ptr_vad_inst_ = nullptr;
  }
  vad_enabled_ = false;
}

// Returns the timestamp of the oldest queued block; 0 also stands for an empty queue.
uint32_t ACMGenericCodec::EarliestTimestamp() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return in_timestamp_ix_write_ > 0 ? in_timestamp_[0] : 0;
}

int16_t ACMGenericCodec::SamplesLeftToEncode() {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return frame_len_smpl_ > in_audio_ix_write_
             ? static_cast<int16_t>(frame_len_smpl_ - in_audio_ix_write_)
             : 0;
}

uint32_t ACMGenericCodec::NoMissedSamples() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return num_missed_samples_;
}

void ACMGenericCodec::ResetNoMissedSamples() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  num_missed_samples_ = 0;
}

// Takes no lock, because Add10MsData already holds the write lock when this runs. The count covers
// all channels.
void ACMGenericCodec::IncreaseNoMissedSamples(int16_t num_samples) {
  num_missed_samples_ += num_samples;
}

}  // namespace acm2
}  // namespace TavixRTC
