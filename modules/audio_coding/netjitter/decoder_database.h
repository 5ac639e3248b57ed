// Maps RTP payload types to decoder kinds and makes each decoder when first needed.
#pragma once

#include <stdint.h>

#include <map>

#include "modules/audio_coding/netjitter/audio_decoder.h"
#include "modules/audio_coding/netjitter/packet.h"

namespace TavixRTC {

class Config;

class DecoderDatabase {
 public:
  enum DatabaseReturnCodes {
    // Failures are all negative, so a caller can test a returned code with < 0.
    kOK = 0,
    kInvalidRtpPayloadType = -1,
    kCodecNotSupported = -2,
    kInvalidSampleRate = -3,
    kDecoderExists = -4,
    kDecoderNotFound = -5,
    kInvalidPointer = -6,
  };

  struct DecoderInfo {
    DecoderInfo(NetJitterDecoder ct, int fs, AudioDecoder* dec, bool ext)
        : codec_type(ct), fs_hz(fs), decoder(dec), external(ext) {}
    ~DecoderInfo();
    DecoderInfo(DecoderInfo&& other) noexcept;
    // Copying is ruled out because two entries with the same plain decoder pointer could both try
    // to delete it. With assignment gone too and no default constructor, entries must be built in
    // place or moved into the map; operator[] on it will not compile.
    DecoderInfo(const DecoderInfo&) = delete;
    DecoderInfo& operator=(const DecoderInfo&) = delete;

    NetJitterDecoder codec_type;
    int fs_hz;
    AudioDecoder* decoder;
    // True marks a decoder that DropDecoder must not delete.
    bool external;
  };

  // RTP payload types are seven bits wide, 0 to 127, so this value cannot clash with a real one.
  static constexpr uint8_t kRtpPayloadTypeError = 0xFF;

  explicit DecoderDatabase(const Config* config);
  virtual ~DecoderDatabase();
  DecoderDatabase(const DecoderDatabase&) = delete;
  DecoderDatabase& operator=(const DecoderDatabase&) = delete;

  virtual bool Empty() const { return decoders_.empty(); }
  // The key is a uint8_t, so there are at most 256 entries and the cast cannot lose anything.
  virtual int Size() const { return static_cast<int>(decoders_.size()); }
  virtual void Reset();
  virtual int RegisterPayload(uint8_t rtp_payload_type, NetJitterDecoder codec_type);
  virtual int InsertExternal(uint8_t rtp_payload_type, NetJitterDecoder codec_type, int fs_hz,
                             AudioDecoder* decoder);
  virtual int Remove(uint8_t rtp_payload_type);
  virtual const DecoderInfo* GetDecoderInfo(uint8_t rtp_payload_type) const;
  virtual uint8_t GetRtpPayloadType(NetJitterDecoder codec_type) const;
  virtual AudioDecoder* GetDecoder(uint8_t rtp_payload_type);
  virtual bool IsType(uint8_t rtp_payload_type, NetJitterDecoder codec_type) const;
  virtual bool IsComfortNoise(uint8_t rtp_payload_type) const;
  virtual bool IsZUBE(uint8_t rtp_payload_type) const;
  virtual bool IsDtmf(uint8_t rtp_payload_type) const;
  virtual bool IsRed(uint8_t rtp_payload_type) const;
  virtual int SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder);
  virtual AudioDecoder* GetActiveDecoder();
  virtual int SetActiveCngDecoder(uint8_t rtp_payload_type);
  virtual AudioDecoder* GetActiveCngDecoder();
  virtual int CheckPayloadTypes(const PacketList& packet_list) const;

 private:
  // Deletes the entry's decoder unless it is external, so it is made afresh.
  void DropDecoder(DecoderInfo* info);

  const Config* config_;
  std::map<uint8_t, DecoderInfo> decoders_;
  // Wider than the uint8_t key, so it can hold a value that is no payload type, such as a negative
  // one.
  int active_decoder_;
  int active_cng_decoder_;
};

}  // namespace TavixRTC
