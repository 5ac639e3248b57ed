// The decoder interface of the jitter buffer, the decoder kinds and the factory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace TavixRTC {

class Config;

// Decoder kinds; the numbers are shared with the codec table.
enum NetJitterDecoder : int32_t {
  kDecoderPCMu = 0,
  kDecoderPCMa = 1,
  kDecoderPCMu_2ch = 2,
  kDecoderPCMa_2ch = 3,
  kDecoderILBC = 4,
  kDecoderPCM16B = 8,
  kDecoderPCM16Bwb = 9,
  kDecoderPCM16Bswb32kHz = 10,
  kDecoderPCM16Bswb48kHz = 11,
  kDecoderPCM16B_2ch = 12,
  kDecoderPCM16Bwb_2ch = 13,
  kDecoderPCM16Bswb32kHz_2ch = 14,
  kDecoderPCM16Bswb48kHz_2ch = 15,
  kDecoderPCM16B_5ch = 16,
  kDecoderG722 = 17,
  kDecoderG722_2ch = 18,
  kDecoderRED = 19,
  kDecoderAVT = 20,
  kDecoderCNGnb = 25,
  kDecoderCNGwb = 26,
  kDecoderCNGswb32kHz = 27,
  kDecoderCNGswb48kHz = 28,
  kDecoderArbitrary = 29,
  kDecoderOpus = 30,
  kDecoderOpus_2ch = 31,
  kDecoderOpusSwb = 32,
  kDecoderOpusFb = 33,
  kDecoderSilk = 36,
  kDecoderSilkWb = 37,
  kDecoderZube = 38,
  kDecoderQelt = 39,
  kDecoderHvxc2k = 40,
  kDecoderHvxc4k = 41,
  kDecoderHeAac = 42,
  kDecoderHeAac_2ch = 43,
  kDecoderHwAac = 44,
  kDecoderAacLc = 45,
  kDecoderAacLc_2ch = 46,
  kDecoderKindCount = 47,
};

class AudioDecoder {
 public:
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  // Payloads longer than the adapters' 16-bit length are refused, not cut.
  static constexpr size_t kMaxPayloadBytes = 32767;
  // The jitter buffer's decoded buffer: samples per channel. Unless told
  // otherwise a decoder's output may take this times its channels.
  static constexpr size_t kDecodedBufferSamplesPerChannel = 5760;

  explicit AudioDecoder(NetJitterDecoder type)
      : codec_type_(type), sample_rate_hz_(0), channels_(1), state_(nullptr),
        decoded_capacity_(kDefaultCapacity) {}
  virtual ~AudioDecoder() {}
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Samples written, all channels interleaved, or negative on error.
  virtual int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                     SpeechType* speech_type) = 0;
  virtual int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                              SpeechType* speech_type);
  virtual bool HasDecodePlc() const;
  virtual int DecodePlc(int num_frames, int16_t* decoded);
  virtual int Init() = 0;
  virtual int IncomingPacket(const uint8_t* payload, size_t payload_len,
                             uint16_t rtp_sequence_number, uint32_t rtp_timestamp,
                             uint32_t arrival_timestamp);
  virtual int ErrorCode();
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len);
  virtual int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const;
  virtual bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const;
  virtual NetJitterDecoder codec_type() const { return codec_type_; }
  virtual bool ExtraCacheDataAvailable();
  virtual int GetExtraCacheDataPointer(int16_t* out);

  static bool CodecSupported(NetJitterDecoder codec_type);
  static int CodecSampleRateHz(NetJitterDecoder codec_type);
  // A new decoder owned by the caller, or null for a kind without one.
  static AudioDecoder* CreateAudioDecoder(const Config* config, NetJitterDecoder codec_type);
  static SpeechType ConvertSpeechType(int16_t type);

  size_t channels() const { return channels_; }
  int sample_rate_hz() const { return sample_rate_hz_; }
  void* state() const { return state_; }

  // Samples (all channels) that the caller's output holds. Every decoding call
  // first works out what the payload would write; when that does not fit it
  // returns -1 and writes nothing.
  void set_decoded_capacity(size_t samples) { decoded_capacity_ = samples; }
  size_t decoded_capacity() const {
    return decoded_capacity_ == kDefaultCapacity ? kDecodedBufferSamplesPerChannel * channels_
                                                 : decoded_capacity_;
  }

 protected:
  // Whether |samples| of output fit the caller's capacity.
  bool Fits(size_t samples) const { return samples <= decoded_capacity(); }
  // For adapters whose output is known only once decoded: |decode(out)| writes at
  // most |max_samples| and returns the count. Straight into |decoded| when the
  // capacity holds |max_samples|; otherwise through a scratch block that is
  // copied when its count fits, and -1 when it does not.
  template <typename DecodeFn>
  int DecodeWithin(size_t max_samples, int16_t* decoded, DecodeFn decode) const {
    if (Fits(max_samples)) return decode(decoded);
    std::vector<int16_t> scratch(max_samples, 0);
    const int n = decode(scratch.data());
    if (n <= 0) return n;
    if (!Fits(static_cast<size_t>(n))) return -1;
    std::copy(scratch.begin(), scratch.begin() + n, decoded);
    return n;
  }

  NetJitterDecoder codec_type_;
  int sample_rate_hz_;
  size_t channels_;
  void* state_;

 private:
  static constexpr size_t kDefaultCapacity = static_cast<size_t>(-1);
  size_t decoded_capacity_;
};

// The adapters of the SILK, ZUBE and HVXC codecs, filled in by the issue that
// builds them. While an entry is missing its kinds register but no decoder is made.
// One decode or concealment call writes at most one decoded buffer
// (kDecodedBufferSamplesPerChannel samples per channel).
struct NetJitterSpeechAdapters {
  int (*silk_create_decoder)(void** instance, int fs_hz);
  int (*silk_decoder_init)(void* instance);
  int (*silk_decode)(void* instance, const uint8_t* encoded, int16_t len, int16_t* decoded,
                     int16_t* speech_type);
  int (*silk_decode_plc)(void* instance, int16_t* decoded, int16_t frames);
  int (*silk_free_decoder)(void* instance);

  int (*zube_create_decoder)(void** instance, int fs_hz);
  int (*zube_decoder_init)(void* instance);
  int (*zube_decode)(void* instance, const uint8_t* encoded, int16_t len, int16_t* decoded,
                     int16_t* speech_type);
  int (*zube_free_decoder)(void* instance);

  int (*hvxc_create_decoder)(void** instance);
  int (*hvxc_decoder_init)(void* instance, int bit_rate);
  int (*hvxc_decode)(void* instance, const uint8_t* encoded, int16_t len, int16_t* decoded,
                     int16_t* speech_type);
  int (*hvxc_free_decoder)(void* instance);
};

// Installs the table (null removes it). The table must outlive every decoder made from it.
// Until a table is installed the default one holds our SILK and ZUBE decoders.
void SetNetJitterSpeechAdapters(const NetJitterSpeechAdapters* adapters);
const NetJitterSpeechAdapters* DefaultNetJitterSpeechAdapters();
const NetJitterSpeechAdapters* GetNetJitterSpeechAdapters();
// Puts the built-in table back (after a test installed its own or removed it).
void ResetNetJitterSpeechAdapters();

}  // namespace TavixRTC
