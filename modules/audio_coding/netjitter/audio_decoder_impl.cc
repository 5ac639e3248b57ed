/*
 * Turns the payloads of each codec into 16-bit PCM for the jitter buffer by wrapping C codec
 * libraries, function tables and a platform AAC decoder behind the AudioDecoder calls. A
 * constructor creates the codec instance, usually in state_, the destructor frees it, and Init
 * must run before decoding, though the AAC classes run it themselves on the first Decode. A Decode
 * call checks payload length and output room, runs the codec, converts its speech type and returns
 * the sample count over all channels. The AAC classes differ: decoded frames pass through a queue
 * that hands out fixed-size pieces, and a payload that fails to decode becomes silence instead of
 * an error.
 */
#include "modules/audio_coding/netjitter/audio_decoder_impl.h"

#include <cstring>

#include "modules/audio_coding/codecs/comfort_noise/cng.h"
#include "modules/audio_coding/common/acm_hw_aac_decoder.h"
#include "modules/audio_coding/common/audio_file_pcm_buffer.h"
#include "speech_codecs/aac/src/aac_interface.h"
#include "speech_codecs/g711/g711_interface.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/opus/opus_interface.h"
#include "speech_codecs/pcm16b/pcm16b.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

// The codec calls below take the length as int16_t. 32767 is the largest value that survives the
// cast; 32768 would arrive as a negative length.
bool TooLong(size_t encoded_len) { return encoded_len > AudioDecoder::kMaxPayloadBytes; }

// The word-addressed adapters read the payload as 16-bit words: hand them an
// aligned copy rather than a byte pointer of any alignment.
std::vector<int16_t> AsWords(const uint8_t* encoded, size_t encoded_len) {
  // Rounds an odd length up and adds one spare word, so data() points at real storage even for an
  // empty payload. Five bytes give (5 + 1) / 2 + 1 = 4 words, and the bytes past the fifth stay
  // zero.
  std::vector<int16_t> words((encoded_len + 1) / 2 + 1, 0);
  // An empty payload may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (encoded_len > 0) std::memcpy(words.data(), encoded, encoded_len);
  return words;
}

}  // namespace

// ---- G.711 -------------------------------------------------------------------

int AudioDecoderPcmU::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  // G.711 yields one sample a byte, so the byte count is also the number of output samples. The
  // check comes before the codec runs, so a refused payload leaves decoded and speech_type
  // untouched.
  if (TooLong(encoded_len) || !Fits(encoded_len)) return -1;
  // Preset to 1 (kSpeech), so the conversion after the call reads a defined value even if the
  // codec leaves it alone.
  int16_t temp_type = 1;
  std::vector<int16_t> words = AsWords(encoded, encoded_len);
  const int16_t ret = TavixRtcG711_DecodeU(nullptr, words.data(),
                                           static_cast<int16_t>(encoded_len), decoded, &temp_type);
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

// Counts samples per channel, whereas Decode counts all channels together: 160 bytes last 160
// samples in mono and 80 with two channels.
int AudioDecoderPcmU::PacketDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(encoded_len / channels_);
}

// Follows the same steps and limits as AudioDecoderPcmU::Decode; only the codec function differs.
int AudioDecoderPcmA::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (TooLong(encoded_len) || !Fits(encoded_len)) return -1;
  int16_t temp_type = 1;
  std::vector<int16_t> words = AsWords(encoded, encoded_len);
  const int16_t ret = TavixRtcG711_DecodeA(nullptr, words.data(),
                                           static_cast<int16_t>(encoded_len), decoded, &temp_type);
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

int AudioDecoderPcmA::PacketDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(encoded_len / channels_);
}

// ---- L16 ---------------------------------------------------------------------

int AudioDecoderPcm16B::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                               SpeechType* speech_type) {
  // Two bytes a sample; an odd last byte is not a sample.
  if (TooLong(encoded_len) || !Fits(encoded_len / 2)) return -1;
  int16_t temp_type = 1;
  std::vector<int16_t> words = AsWords(encoded, encoded_len);
  const int16_t ret = TavixRtcPcm16b_DecodeW16(nullptr, words.data(),
                                               static_cast<int16_t>(encoded_len), decoded,
                                               &temp_type);
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

// A sample takes two bytes in each channel, so 640 bytes with two channels last 640 / 4 = 160
// samples per channel.
int AudioDecoderPcm16B::PacketDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(encoded_len / (2 * channels_));
}

// ---- G.722 -------------------------------------------------------------------

AudioDecoderG722::AudioDecoderG722() : AudioDecoder(kDecoderG722) {
  // The library hands the instance back through a typed pointer. It starts as null, so if creation
  // leaves it unset, state_ is null and the destructor skips the free call.
  G722DecInst* inst = nullptr;
  TavixRtcG722_CreateDecoder(&inst);
  state_ = inst;
}

AudioDecoderG722::~AudioDecoderG722() {
  if (state_) TavixRtcG722_FreeDecoder(static_cast<G722DecInst*>(state_));
}

int AudioDecoderG722::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  // Two samples a byte.
  if (TooLong(encoded_len) || !Fits(2 * encoded_len)) return -1;
  int16_t temp_type = 1;
  const int16_t ret = TavixRtcG722_Decode(static_cast<G722DecInst*>(state_), encoded,
                                          static_cast<int16_t>(encoded_len), decoded, &temp_type);
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

int AudioDecoderG722::Init() { return TavixRtcG722_DecoderInit(static_cast<G722DecInst*>(state_)); }

// Multiplies before dividing: 160 bytes give 320 samples in mono, or 160 per channel when
// channels_ is 2.
int AudioDecoderG722::PacketDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(2 * encoded_len / channels_);
}

// The base constructor has already made the decoder in state_, which serves the left channel. This
// one adds a second for the right, because each channel needs its own codec history. Setting
// channels_ to 2 also doubles the default output capacity.
AudioDecoderG722Stereo::AudioDecoderG722Stereo() : state_right_(nullptr) {
  channels_ = 2;
  G722DecInst* inst = nullptr;
  TavixRtcG722_CreateDecoder(&inst);
  state_right_ = inst;
}

// Frees only the right decoder; the base destructor then frees the one in state_, so freeing that
// here would release it twice.
AudioDecoderG722Stereo::~AudioDecoderG722Stereo() {
  if (state_right_) TavixRtcG722_FreeDecoder(static_cast<G722DecInst*>(state_right_));
}

// Regroups the payload so that the left channel's bytes fill the first half and the right
// channel's the second, which is the layout Decode relies on.
void AudioDecoderG722Stereo::SplitStereoPacket(const uint8_t* encoded, size_t encoded_len,
                                               uint8_t* encoded_deinterleaved) {
  TavixRtcG722_SplitStereo(encoded, static_cast<int>(encoded_len), encoded_deinterleaved);
  // An odd last byte belongs to neither half; keep it in place.
  if (encoded_len & 1) encoded_deinterleaved[encoded_len - 1] = encoded[encoded_len - 1];
}

int AudioDecoderG722Stereo::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                                   SpeechType* speech_type) {
  // Each half of len / 2 bytes gives two samples a byte.
  if (TooLong(encoded_len) || !Fits(4 * (encoded_len / 2))) return -1;
  // The extra byte keeps the buffer non-empty for an empty payload, so data() stays usable.
  std::vector<uint8_t> split(encoded_len + 1, 0);
  SplitStereoPacket(encoded, encoded_len, split.data());
  // Rounds down: of 321 bytes each channel gets 160, and the last byte is not decoded.
  const size_t half = encoded_len / 2;
  int16_t temp_type = 1;
  const int16_t left = TavixRtcG722_Decode(static_cast<G722DecInst*>(state_), split.data(),
                                           static_cast<int16_t>(half), decoded, &temp_type);
  // A left-channel error ends the call here. The count is used as an offset into decoded just
  // below, so it must not be negative.
  if (left < 0) {
    *speech_type = ConvertSpeechType(temp_type);
    return left;
  }
  // The right channel is written directly behind the left, so decoded holds two consecutive blocks
  // until the loop below interleaves them.
  const int16_t right =
      TavixRtcG722_Decode(static_cast<G722DecInst*>(state_right_), split.data() + half,
                          static_cast<int16_t>(half), decoded + left, &temp_type);
  *speech_type = ConvertSpeechType(temp_type);
  // Halves of different lengths cannot be paired into frames.
  if (right != left) return -1;
  // Interleaving needs a copy, since in place the first right sample would overwrite the second
  // left one. Blocks L0 L1 R0 R1 become L0 R0 L1 R1.
  std::vector<int16_t> blocks(decoded, decoded + 2 * left);
  for (int i = 0; i < left; ++i) {
    decoded[2 * i] = blocks[i];
    decoded[2 * i + 1] = blocks[left + i];
  }
  // Both channels are counted: a 160-byte payload gives 80 bytes a channel, 160 samples each, and
  // returns 320.
  return 2 * left;
}

// Both decoders have to be reset together. If the right one fails, its error is returned and the
// left one is not touched.
int AudioDecoderG722Stereo::Init() {
  const int right = TavixRtcG722_DecoderInit(static_cast<G722DecInst*>(state_right_));
  if (right != 0) return right;
  return AudioDecoderG722::Init();
}

// ---- Opus ----------------------------------------------------------------------

AudioDecoderOpus::AudioDecoderOpus(NetJitterDecoder type) : AudioDecoder(type) {
  channels_ = type == kDecoderOpus_2ch ? 2 : 1;
  // Chosen before the instance is created, as the rate is passed to it; ToDecoderRate later scales
  // durations by the same value, so the two must stay equal.
  sample_rate_hz_ = (type == kDecoderOpus_2ch || type == kDecoderOpusFb) ? 48000 : 16000;
  OpusDecInst* inst = nullptr;
  TavixRtcOpus_DecoderCreate(&inst, sample_rate_hz_, static_cast<int>(channels_));
  state_ = inst;
}

AudioDecoderOpus::~AudioDecoderOpus() {
  if (state_) TavixRtcOpus_DecoderFree(static_cast<OpusDecInst*>(state_));
}

// Upper limit of one call's output over all channels. A known duration of 960 with two channels
// gives 1920; zero or a negative value means unknown and falls back to the longest Opus frame,
// scaled to this decoder's rate.
size_t AudioDecoderOpus::OutputBound(int duration) const {
  const int per_channel = duration > 0 ? duration : ToDecoderRate(kTavixRtcOpusMaxFrameSamples);
  return static_cast<size_t>(per_channel) * channels_;
}

int AudioDecoderOpus::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (TooLong(encoded_len)) return -1;
  // A packet states its duration; concealment (an empty payload) repeats the
  // last one, which only the adapter knows, so it is bounded by the longest.
  const int duration = encoded_len > 0 ? PacketDuration(encoded, encoded_len) : 0;
  // With a known duration the packet is refused before the codec runs, so its state does not
  // advance for output that would be dropped. With an unknown one DecodeWithin decides by the real
  // count.
  if (duration > 0 && !Fits(OutputBound(duration))) return -1;
  int16_t temp_type = 1;
  const int ret = DecodeWithin(OutputBound(duration), decoded, [&](int16_t* out) {
    const int n = TavixRtcOpus_Decode(static_cast<OpusDecInst*>(state_), encoded,
                                      static_cast<int16_t>(encoded_len), out, &temp_type);
    // The library counts samples per channel, while callers expect all channels, so 960 becomes
    // 1920 in stereo. Zero and negative error codes pass through unscaled.
    return n > 0 ? n * static_cast<int>(channels_) : n;
  });
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

// Works like Decode but reads the redundant copy carried in the packet, so the size check uses
// PacketDurationRedundant rather than the duration of the packet's main content.
int AudioDecoderOpus::DecodeRedundant(const uint8_t* encoded, size_t encoded_len,
                                      int16_t* decoded, SpeechType* speech_type) {
  if (TooLong(encoded_len)) return -1;
  const int duration = PacketDurationRedundant(encoded, encoded_len);
  if (duration > 0 && !Fits(OutputBound(duration))) return -1;
  int16_t temp_type = 1;
  const int ret = DecodeWithin(OutputBound(duration), decoded, [&](int16_t* out) {
    const int n = TavixRtcOpus_DecodeFec(static_cast<OpusDecInst*>(state_), encoded,
                                         static_cast<int16_t>(encoded_len), out, &temp_type);
    return n > 0 ? n * static_cast<int>(channels_) : n;
  });
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

int AudioDecoderOpus::Init() { return TavixRtcOpus_DecoderInit(static_cast<OpusDecInst*>(state_)); }

// Opus durations are given at 48 kHz: 960 samples become 320 at 16000 Hz and stay 960 at 48000 Hz.
// The product is formed in 64 bits because a 32-bit one would overflow from 44740 samples on at
// 48000 Hz.
int AudioDecoderOpus::ToDecoderRate(int samples_48khz) const {
  return static_cast<int>(static_cast<int64_t>(samples_48khz) * sample_rate_hz_ / 48000);
}

int AudioDecoderOpus::PacketDuration(const uint8_t* encoded, size_t encoded_len) {
  if (TooLong(encoded_len)) return -1;
  return ToDecoderRate(TavixRtcOpus_DurationEst(static_cast<OpusDecInst*>(state_), encoded,
                                                static_cast<int32_t>(encoded_len)));
}

int AudioDecoderOpus::PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const {
  if (TooLong(encoded_len)) return -1;
  return ToDecoderRate(TavixRtcOpus_FecDurationEst(encoded, static_cast<int32_t>(encoded_len)));
}

// Only a result of exactly 1 counts as FEC present; any other value, error codes included, reads
// as none.
bool AudioDecoderOpus::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
  if (TooLong(encoded_len)) return false;
  return TavixRtcOpus_PacketHasFec(encoded, static_cast<int32_t>(encoded_len)) == 1;
}

// ---- SILK, ZUBE, HVXC through their adapters ------------------------------------

AudioDecoderSilk::AudioDecoderSilk(NetJitterDecoder type)
    : AudioDecoder(type), adapters_(GetNetJitterSpeechAdapters()) {
  // The table is read once, at construction, so installing another later does not change this
  // decoder. Without a create entry state_ stays null, and Decode, DecodePlc and Init then return
  // -1.
  if (adapters_ && adapters_->silk_create_decoder)
    adapters_->silk_create_decoder(&state_, type == kDecoderSilk ? 8000 : 16000);
}

AudioDecoderSilk::~AudioDecoderSilk() {
  if (state_ && adapters_ && adapters_->silk_free_decoder) adapters_->silk_free_decoder(state_);
}

int AudioDecoderSilk::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  // A non-null state_ also proves adapters_ is non-null, since only the table's create function
  // sets it. The decode entry itself is called unchecked, so a table that offers create must offer
  // decode too.
  if (TooLong(encoded_len) || !state_) return -1;
  int16_t temp_type = 1;
  // The sample count is known only after decoding, so the call is bounded by AdapterBound. A
  // smaller caller buffer goes through DecodeWithin's scratch block and is written only if the
  // real count fits.
  const int ret = DecodeWithin(AdapterBound(), decoded, [&](int16_t* out) {
    return adapters_->silk_decode(state_, encoded, static_cast<int16_t>(encoded_len), out,
                                  &temp_type);
  });
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

// Concealment is an optional entry: without it the call returns -1, even when normal decoding
// works.
int AudioDecoderSilk::DecodePlc(int num_frames, int16_t* decoded) {
  if (!state_ || !adapters_->silk_decode_plc) return -1;
  return DecodeWithin(AdapterBound(), decoded, [&](int16_t* out) {
    return adapters_->silk_decode_plc(state_, out, static_cast<int16_t>(num_frames));
  });
}

int AudioDecoderSilk::Init() {
  if (!state_) return -1;
  // The init entry is optional, and its absence counts as success; a missing instance does not.
  return adapters_->silk_decoder_init ? adapters_->silk_decoder_init(state_) : 0;
}

AudioDecoderZube::AudioDecoderZube(NetJitterDecoder type)
    : AudioDecoder(type), adapters_(GetNetJitterSpeechAdapters()) {
  // kDecoderZube runs at 16000 Hz and any other kind given here at 32000 Hz. As with SILK, a table
  // without a create entry leaves state_ null, and decoding returns -1.
  if (adapters_ && adapters_->zube_create_decoder)
    adapters_->zube_create_decoder(&state_, type == kDecoderZube ? 16000 : 32000);
}

AudioDecoderZube::~AudioDecoderZube() {
  if (state_ && adapters_ && adapters_->zube_free_decoder) adapters_->zube_free_decoder(state_);
}

int AudioDecoderZube::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (TooLong(encoded_len) || !state_) return -1;
  int16_t temp_type = 1;
  const int ret = DecodeWithin(AdapterBound(), decoded, [&](int16_t* out) {
    return adapters_->zube_decode(state_, encoded, static_cast<int16_t>(encoded_len), out,
                                  &temp_type);
  });
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

int AudioDecoderZube::Init() {
  if (!state_) return -1;
  return adapters_->zube_decoder_init ? adapters_->zube_decoder_init(state_) : 0;
}

AudioDecoderHvxc::AudioDecoderHvxc(NetJitterDecoder type)
    : AudioDecoder(type), adapters_(GetNetJitterSpeechAdapters()) {
  // Creation takes no rate here; the kind only matters in Init, where it selects the bit rate.
  if (adapters_ && adapters_->hvxc_create_decoder) adapters_->hvxc_create_decoder(&state_);
}

AudioDecoderHvxc::~AudioDecoderHvxc() {
  if (state_ && adapters_ && adapters_->hvxc_free_decoder) adapters_->hvxc_free_decoder(state_);
}

int AudioDecoderHvxc::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (TooLong(encoded_len) || !state_) return -1;
  int16_t temp_type = 1;
  const int ret = DecodeWithin(AdapterBound(), decoded, [&](int16_t* out) {
    return adapters_->hvxc_decode(state_, encoded, static_cast<int16_t>(encoded_len), out,
                                  &temp_type);
  });
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

// Has to run before decoding for the bit rate to reach the codec: 4000 for kDecoderHvxc4k, 2000
// for any other kind. If the table has no init entry the rate is not passed on and 0 is returned.
int AudioDecoderHvxc::Init() {
  if (!state_) return -1;
  const int bit_rate = codec_type_ == kDecoderHvxc4k ? 4000 : 2000;
  return adapters_->hvxc_decoder_init ? adapters_->hvxc_decoder_init(state_, bit_rate) : 0;
}

// ---- AAC ---------------------------------------------------------------------------

AacFrameFifo::AacFrameFifo(size_t decoded_samples, size_t frame_samples)
    : decoded_samples_(decoded_samples),
      frame_samples_(frame_samples),
      fifo_(new AudioFilePCMBuffer(50000)) {}

AacFrameFifo::~AacFrameFifo() { delete fifo_; }

// Drops all queued samples by replacing the queue with an empty one of the same size.
void AacFrameFifo::Reset() {
  delete fifo_;
  fifo_ = new AudioFilePCMBuffer(50000);
}

// Adds one decoded frame and takes one output frame. A null frame stands for a failed decode and
// is replaced by silence of the same length, so the queue grows by the same amount either way and
// the output timing holds. Older samples leave first, so the silence may be heard in a later call.
int AacFrameFifo::PushAndPop(const int16_t* frame, int16_t* out) {
  if (frame) {
    fifo_->Push(frame, static_cast<int>(decoded_samples_));
  } else {
    std::vector<int16_t> silence(decoded_samples_, 0);
    fifo_->Push(silence.data(), static_cast<int>(decoded_samples_));
  }
  fifo_->Pop(out, static_cast<int>(frame_samples_));
  return static_cast<int>(frame_samples_);
}

bool AacFrameFifo::FrameAvailable() const {
  return fifo_->dataAvailable(static_cast<unsigned>(frame_samples_));
}

// Takes a frame without checking that one is queued; callers should see FrameAvailable return true
// first.
int AacFrameFifo::PopFrame(int16_t* out) {
  fifo_->Pop(out, static_cast<int>(frame_samples_));
  return static_cast<int>(frame_samples_);
}

namespace {

// The sync word with either identifier: our own AAC encoder writes the
// MPEG-2 one (0xF9); wrapped in a second header such a frame decoded as
// silence (two-channel AAC played nothing).
bool StartsWithAdts(const uint8_t* encoded, size_t encoded_len) {
  // The length is tested first, so neither byte is read from a payload that is too short to hold
  // them.
  return encoded_len >= 2 && encoded[0] == 0xFF && (encoded[1] == 0xF1 || encoded[1] == 0xF9);
}

}  // namespace

AudioDecoderFdkaac::AudioDecoderFdkaac(NetJitterDecoder type) : AudioDecoder(type) {
  channels_ = type == kDecoderHeAac_2ch ? 2 : 1;
  AACDECInst* inst = nullptr;
  TavixRtcFDKAAC_CreateDecoder(&inst, 1);
  state_ = inst;
}

AudioDecoderFdkaac::~AudioDecoderFdkaac() {
  if (state_) TavixRtcFDKAAC_FreeDecoder(static_cast<AACDECInst*>(state_));
}

int AudioDecoderFdkaac::Init() {
  // Sizes cover all channels: with two, each packet queues 2 * 2048 = 4096 samples. An existing
  // queue and buffer are kept, so calling Init again does not discard queued audio.
  if (!fifo_) fifo_.reset(new AacFrameFifo(channels_ * 2048, channels_ * kFrameSamples));
  if (decode_buffer_.empty()) decode_buffer_.assign(channels_ * kTavixRtcAacMaxFrameSamples, 0);
  return TavixRtcFDKAAC_DecoderInit(static_cast<AACDECInst*>(state_),
                                    static_cast<int16_t>(channels_));
}

int AudioDecoderFdkaac::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                               SpeechType* speech_type) {
  // Checked before anything is decoded or queued, so a refused call leaves the queue as it was.
  if (!Fits(channels_ * kFrameSamples)) return -1;
  if (!fifo_) Init();
  int16_t temp_type = 1;
  // Clears the previous packet's samples. A full frame is queued whatever the codec wrote, so a
  // short result is followed by zeros rather than old audio.
  std::fill(decode_buffer_.begin(), decode_buffer_.end(), 0);
  // An overlong payload skips the codec and is handled like a decode error: silence is queued and
  // a normal frame count returned, unlike the -1 of the other codecs.
  bool ok = !TooLong(encoded_len) &&
            TavixRtcFDKAAC_Decode(static_cast<AACDECInst*>(state_), encoded,
                                  static_cast<int16_t>(encoded_len), decode_buffer_.data(),
                                  &temp_type) >= 0;
  *speech_type = ConvertSpeechType(temp_type);
  return fifo_->PushAndPop(ok ? decode_buffer_.data() : nullptr, decoded);
}

bool AudioDecoderFdkaac::ExtraCacheDataAvailable() { return fifo_ && fifo_->FrameAvailable(); }

// Hands out a further frame from the queue without decoding. Before the first Init there is no
// queue, so the output is zeroed and 0 returned.
int AudioDecoderFdkaac::GetExtraCacheDataPointer(int16_t* out) {
  if (!Fits(channels_ * kFrameSamples)) return -1;
  if (!fifo_) {
    std::memset(out, 0, channels_ * kFrameSamples * sizeof(int16_t));
    return 0;
  }
  return fifo_->PopFrame(out);
}

AudioDecoderHwaac::AudioDecoderHwaac(const Config* config, NetJitterDecoder type)
    : AudioDecoder(type), config_(config), use_hardware_(true), hardware_(nullptr) {
  channels_ = 1;
  // Two-channel AAC goes straight to the software decoder; the other kinds try the platform
  // decoder first.
  if (type == kDecoderAacLc_2ch) {
    sample_rate_hz_ = 48000;
    channels_ = 2;
    use_hardware_ = false;
  } else {
    sample_rate_hz_ = type == kDecoderAacLc ? 48000 : 32000;
    hardware_ = CreateACMHwAACDecoder();
    if (!hardware_ || hardware_->HwAACCreateDecoder(sample_rate_hz_) != 0) use_hardware_ = false;
  }
  // Reached when hardware was ruled out, is missing or refused the rate. Afterwards just one of
  // the two paths is in use: hardware_ is null whenever the software instance sits in state_.
  if (!use_hardware_) {
    delete hardware_;
    hardware_ = nullptr;
    AACDECInst* inst = nullptr;
    TavixRtcFDKAAC_CreateDecoder(&inst, 1);
    state_ = inst;
  }
}

AudioDecoderHwaac::~AudioDecoderHwaac() {
  if (hardware_) {
    hardware_->HwAACFreeDecoder();
    delete hardware_;
  }
  if (state_) TavixRtcFDKAAC_FreeDecoder(static_cast<AACDECInst*>(state_));
}

int AudioDecoderHwaac::Init() {
  // Unlike AudioDecoderFdkaac::Init this always makes a new queue, so samples still waiting are
  // dropped.
  fifo_.reset(new AacFrameFifo(channels_ * 1024, channels_ * kFrameSamples));
  // The software decoder may write a whole HE-AAC frame; only 1024 per channel are used.
  decode_buffer_.assign(channels_ * kTavixRtcAacMaxFrameSamples, 0);
  // Returns before the ADTS buffer is allocated, as only the software path needs it;
  // SwitchToSoftware allocates it if that path is taken later.
  if (use_hardware_) return hardware_ ? hardware_->HwAACDecoderInit() : -1;
  adts_buffer_.assign(kAdtsBufferBytes, 0);
  return TavixRtcFDKAAC_DecoderInit(static_cast<AACDECInst*>(state_),
                                    static_cast<int16_t>(channels_));
}

// A one-way change, since only the constructor sets use_hardware_ to true. It repeats the software
// part of Init, which was skipped in hardware mode, but leaves fifo_ alone so audio already queued
// still plays.
void AudioDecoderHwaac::SwitchToSoftware() {
  if (hardware_) {
    hardware_->HwAACFreeDecoder();
    delete hardware_;
    hardware_ = nullptr;
  }
  use_hardware_ = false;
  AACDECInst* inst = nullptr;
  TavixRtcFDKAAC_CreateDecoder(&inst, 1);
  state_ = inst;
  TavixRtcFDKAAC_DecoderInit(inst, static_cast<int16_t>(channels_));
  adts_buffer_.assign(kAdtsBufferBytes, 0);
}

void AudioDecoderHwaac::WriteAdtsHeader(int sample_rate_hz, size_t channels, size_t payload_bytes,
                                        uint8_t* header) {
  int rate_index;
  switch (sample_rate_hz) {
    case 16000: rate_index = 8; break;
    case 22050: rate_index = 7; break;
    case 44100: rate_index = 4; break;
    case 48000: rate_index = 3; break;
    // Index 5 stands for 32000 Hz in ADTS, the other rate the constructor can choose. A new rate
    // needs its own case, or its frames would be labelled 32000 Hz.
    default: rate_index = 5; break;
  }
  // The ADTS length field counts the header as well, and its 13 bits are spread over header[3] to
  // header[5]. For n = 207 they hold 0, 207 >> 3 = 25, and the low bits 7, which makes header[5]
  // 0xE0 + 0x1F = 0xFF.
  const size_t n = payload_bytes + kAdtsHeaderBytes;
  const unsigned ch = static_cast<unsigned>(channels);
  header[0] = 0xFF;
  header[1] = 0xF9;
  // 0x40 marks the AAC LC profile. At 48000 Hz with two channels this byte is 0x40 + (3 << 2) =
  // 0x4C, and the channel count lands in the top bits of header[3] as 0x80.
  header[2] = static_cast<uint8_t>(0x40 + (rate_index << 2) + (ch >> 2));
  header[3] = static_cast<uint8_t>((ch << 6) + (n >> 11));
  header[4] = static_cast<uint8_t>((n >> 3) & 0xFF);
  header[5] = static_cast<uint8_t>(((n & 7) << 5) + 0x1F);
  header[6] = 0xFC;
}

bool AudioDecoderHwaac::DecodeSoftware(const uint8_t* encoded, size_t encoded_len,
                                       int16_t* speech_type) {
  AACDECInst* inst = static_cast<AACDECInst*>(state_);
  // A frame that brings its own header is passed on as it is; only raw frames get one written in
  // front.
  if (StartsWithAdts(encoded, encoded_len)) {
    if (encoded_len > kTavixRtcAacMaxPayloadBytes) return false;
    return TavixRtcFDKAAC_Decode(inst, encoded, static_cast<int16_t>(encoded_len),
                                 decode_buffer_.data(), speech_type) >= 0;
  }
  // The raw frame goes behind a header in the ADTS buffer; one that does not fit
  // is a decode error, never a cut frame.
  if (encoded_len + kAdtsHeaderBytes > adts_buffer_.size()) return false;
  WriteAdtsHeader(sample_rate_hz_, channels_, encoded_len, adts_buffer_.data());
  if (encoded_len > 0) std::memcpy(&adts_buffer_[kAdtsHeaderBytes], encoded, encoded_len);
  return TavixRtcFDKAAC_Decode(inst, adts_buffer_.data(),
                               static_cast<int16_t>(encoded_len + kAdtsHeaderBytes),
                               decode_buffer_.data(), speech_type) >= 0;
}

int AudioDecoderHwaac::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                              SpeechType* speech_type) {
  if (!Fits(channels_ * kFrameSamples)) return -1;
  if (!fifo_) Init();
  int16_t temp_type = 1;
  std::fill(decode_buffer_.begin(), decode_buffer_.end(), 0);
  bool ok;
  // Runs before the path is chosen, so the packet that triggers the switch is itself decoded in
  // software.
  if (use_hardware_ && StartsWithAdts(encoded, encoded_len)) SwitchToSoftware();
  if (use_hardware_) {
    // The platform decoder's input buffer holds 1024 bytes.
    ok = encoded_len <= kAdtsBufferBytes;
    if (ok) {
      std::vector<int16_t> words = AsWords(encoded, encoded_len);
      // The platform decoder must report more than zero to count as a success, whereas the
      // software decoder's zero is accepted.
      ok = hardware_->HwAACDecode(words.data(), static_cast<int16_t>(encoded_len),
                                  decode_buffer_.data(), &temp_type) > 0;
    }
  } else {
    ok = DecodeSoftware(encoded, encoded_len, &temp_type);
  }
  if (!ok) Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "AAC frame could not be decoded, len %d",
                      static_cast<int>(encoded_len));
  *speech_type = ConvertSpeechType(temp_type);
  // A failed frame has been logged but still yields a full-length result, so the caller cannot
  // tell it from the return value.
  return fifo_->PushAndPop(ok ? decode_buffer_.data() : nullptr, decoded);
}

bool AudioDecoderHwaac::ExtraCacheDataAvailable() { return fifo_ && fifo_->FrameAvailable(); }

int AudioDecoderHwaac::GetExtraCacheDataPointer(int16_t* out) {
  if (!Fits(channels_ * kFrameSamples)) return -1;
  if (!fifo_) {
    std::memset(out, 0, channels_ * kFrameSamples * sizeof(int16_t));
    return 0;
  }
  return fifo_->PopFrame(out);
}

// ---- Comfort noise ----------------------------------------------------------------

AudioDecoderCng::AudioDecoderCng(NetJitterDecoder type) : AudioDecoder(type) {
  // Only creation, reset and release of the comfort noise instance happen in this class's code
  // here; the instance is kept in state_.
  CNG_dec_inst* inst = nullptr;
  TavixRtcCng_CreateDec(&inst);
  state_ = inst;
}

AudioDecoderCng::~AudioDecoderCng() {
  if (state_) TavixRtcCng_FreeDec(static_cast<CNG_dec_inst*>(state_));
}

int AudioDecoderCng::Init() { return TavixRtcCng_InitDec(static_cast<CNG_dec_inst*>(state_)); }

}  // namespace TavixRTC
