// The encoder wrappers, one per codec row of the table, and the stubs of the
// codec family that no row creates.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_coding/main/acm2/acm_generic_codec.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

struct TavixRtcOpusEncInst;
struct TavixRtcAacEncInst;

namespace TavixRTC {

class AudioFilePCMBuffer;
class Config;

namespace acm2 {

class ACMHwAACEncoder;

class ACMPCM16B : public ACMGenericCodec {
 public:
  explicit ACMPCM16B(int16_t codec_id);
  ACMGenericCodec* CreateInstance() override { return nullptr; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  void InternalDestructEncoderInst(void*) override {}
  void DestructEncoderSafe() override;

 private:
  int32_t sampling_freq_hz_;
};

// G.711 wrappers: no table row makes them.
class ACMPCMU : public ACMGenericCodec {
 public:
  explicit ACMPCMU(int16_t codec_id) { codec_id_ = codec_id; }
  ACMGenericCodec* CreateInstance() override { return nullptr; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  void InternalDestructEncoderInst(void*) override {}
  void DestructEncoderSafe() override;
};

class ACMPCMA : public ACMPCMU {
 public:
  explicit ACMPCMA(int16_t codec_id) : ACMPCMU(codec_id) {}

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
};

class ACMG722 : public ACMGenericCodec {
 public:
  explicit ACMG722(int16_t codec_id);
  ~ACMG722() override;
  ACMGenericCodec* CreateInstance() override { return nullptr; }

 protected:
  int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length_per_channel,
                          uint8_t audio_channel) override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* inst) override;
  void DestructEncoderSafe() override;

 private:
  void* encoders_[2];  // G.722 states: left (or mono), right
};

class ACMOpus : public ACMGenericCodec {
 public:
  explicit ACMOpus(int16_t codec_id);
  ~ACMOpus() override;
  ACMGenericCodec* CreateInstance() override { return nullptr; }
  int SetFEC(bool) override { return -1; }
  int SetPacketLossRate(int) override { return -1; }
  int SetOpusMaxBandwidth(int) override { return -1; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override { return 0; }
  void InternalDestructEncoderInst(void* inst) override;
  void DestructEncoderSafe() override;
  int16_t SetBitRateSafe(int32_t rate) override;
  void CurrentRate(int32_t* rate) override { *rate = bitrate_; }

 private:
  TavixRtcOpusEncInst* encoder_;
  int32_t sample_freq_;
  int32_t bitrate_;
  int channels_;
};

class ACMCNG : public ACMGenericCodec {
 public:
  explicit ACMCNG(int16_t codec_id);
  ~ACMCNG() override;
  ACMGenericCodec* CreateInstance() override { return nullptr; }

 protected:
  int16_t InternalEncode(uint8_t*, int16_t*, int) override { return -1; }
  int16_t InternalInitEncoder(TavixRtcACMCodecParams*) override { return -1; }
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* inst) override;
  void DestructEncoderSafe() override;
  int16_t EnableDTX() override { return -1; }
  int16_t DisableDTX() override { return -1; }

 private:
  CNG_enc_inst* encoder_;
  int32_t sampling_freq_hz_;
};

class ACMRED : public ACMGenericCodec {
 public:
  explicit ACMRED(int16_t codec_id) { codec_id_ = codec_id; }
  ACMGenericCodec* CreateInstance() override { return nullptr; }

 protected:
  int16_t InternalEncode(uint8_t*, int16_t* length, int) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  void InternalDestructEncoderInst(void*) override {}
  void DestructEncoderSafe() override;
};

class ACMSILK : public ACMGenericCodec {
 public:
  explicit ACMSILK(int16_t codec_id);
  ~ACMSILK() override;
  ACMGenericCodec* CreateInstance() override { return nullptr; }
  int16_t GetLbrDataLength() override { return lbr_length_; }
  uint32_t GetLbrTimestampBack() override { return lbr_back_; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* inst) override;
  void DestructEncoderSafe() override;

 private:
  void* encoder_;
  int32_t bit_rate_;
  int32_t sampling_freq_hz_;
  int16_t lbr_length_;
  uint32_t lbr_back_ = 0;
};

class ACMZUBE : public ACMGenericCodec {
 public:
  ACMZUBE(const Config* config, int16_t codec_id);
  ~ACMZUBE() override;
  ACMGenericCodec* CreateInstance() override { return nullptr; }
  int16_t GetZUBEDTXPkgStatus() override { return dtx_status_; }
  int32_t bit_rate() const { return bit_rate_; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* inst) override;
  void DestructEncoderSafe() override;
  int16_t SetBitRateSafe(int32_t rate) override;
  int16_t EnableDTX() override;
  int16_t DisableDTX() override;

 private:
  const Config* config_;
  void* encoder_;
  int32_t bit_rate_;
  int16_t sampling_freq_hz_;
  int16_t dtx_status_;
};

class ACMHVXC : public ACMGenericCodec {
 public:
  explicit ACMHVXC(int16_t codec_id);
  ~ACMHVXC() override;
  ACMGenericCodec* CreateInstance() override { return nullptr; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* inst) override;
  void DestructEncoderSafe() override;

 private:
  void* encoder_;
};

// Software AAC of the HE-AAC rows.
class ACMFDKAAC : public ACMGenericCodec {
 public:
  ACMFDKAAC(const Config* config, int16_t codec_id);
  ~ACMFDKAAC() override;
  ACMGenericCodec* CreateInstance() override { return nullptr; }
  void ClearCodecInternalBuffer() override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* inst) override;
  void DestructEncoderSafe() override;

 private:
  const Config* config_;
  TavixRtcAacEncInst* encoder_;
  int32_t bit_rate_;
  int32_t sampling_freq_hz_;
  int channels_;
  std::unique_ptr<AudioFilePCMBuffer> fifo_;
  std::unique_ptr<int16_t[]> frame_;
};

// AAC-LC of the "HWAAC" and "AACLC" rows: the platform encoder where it can be
// set up, else software.
class ACMHWAAC : public ACMGenericCodec {
 public:
  ACMHWAAC(const Config* config, int16_t codec_id);
  ~ACMHWAAC() override;
  ACMGenericCodec* CreateInstance() override { return nullptr; }
  void ClearCodecInternalBuffer() override;
  bool uses_platform_encoder() const { return platform_ != nullptr; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override;
  int16_t InternalInitEncoder(TavixRtcACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* inst) override;
  void DestructEncoderSafe() override;

 private:
  int32_t bit_rate_;
  int32_t sampling_freq_hz_;
  int channels_;
  bool use_platform_;
  TavixRtcAacEncInst* software_;
  std::unique_ptr<ACMHwAACEncoder> platform_;
  std::unique_ptr<AudioFilePCMBuffer> fifo_;
  std::unique_ptr<int16_t[]> frame_;
};

// The rest of the codec family: no table row makes them, and they encode nothing.
class ACMStubCodec : public ACMGenericCodec {
 public:
  explicit ACMStubCodec(int16_t) {}
  ACMGenericCodec* CreateInstance() override { return nullptr; }

 protected:
  int16_t InternalEncode(uint8_t*, int16_t*, int) override { return -1; }
  int16_t InternalInitEncoder(TavixRtcACMCodecParams*) override { return -1; }
  int16_t InternalCreateEncoder() override { return -1; }
  void InternalDestructEncoderInst(void*) override {}
  void DestructEncoderSafe() override {}
};

class ACMStubCodecNoRate : public ACMStubCodec {
 public:
  using ACMStubCodec::ACMStubCodec;

 protected:
  int16_t SetBitRateSafe(int32_t) override { return -1; }
};

class ACMStubCodecNoDtx : public ACMStubCodecNoRate {
 public:
  using ACMStubCodecNoRate::ACMStubCodecNoRate;

 protected:
  int16_t EnableDTX() override { return -1; }
  int16_t DisableDTX() override { return -1; }
};

class ACMSPEEX : public ACMStubCodecNoDtx { public: using ACMStubCodecNoDtx::ACMStubCodecNoDtx; };
class ACMAMR : public ACMStubCodecNoDtx { public: using ACMStubCodecNoDtx::ACMStubCodecNoDtx; };
class ACMAMRwb : public ACMStubCodecNoDtx { public: using ACMStubCodecNoDtx::ACMStubCodecNoDtx; };
class ACMGSMFR : public ACMStubCodec {
 public:
  using ACMStubCodec::ACMStubCodec;

 protected:
  int16_t EnableDTX() override { return -1; }
  int16_t DisableDTX() override { return -1; }
};
class ACMG729 : public ACMGSMFR {
 public:
  using ACMGSMFR::ACMGSMFR;

 protected:
  int32_t ReplaceInternalDTXSafe(bool) override { return -1; }
  int32_t IsInternalDTXReplacedSafe(bool*) override { return -1; }
};
class ACMG722_1 : public ACMStubCodec { public: using ACMStubCodec::ACMStubCodec; };
class ACMG722_1C : public ACMStubCodec { public: using ACMStubCodec::ACMStubCodec; };
class ACMG729_1 : public ACMStubCodecNoRate { public: using ACMStubCodecNoRate::ACMStubCodecNoRate; };
class ACMILBC : public ACMStubCodecNoRate { public: using ACMStubCodecNoRate::ACMStubCodecNoRate; };
class ACMCELT : public ACMStubCodecNoRate { public: using ACMStubCodecNoRate::ACMStubCodecNoRate; };
class ACMEVS : public ACMStubCodec { public: using ACMStubCodec::ACMStubCodec; };
class ACMDTMFPlayout : public ACMStubCodec { public: using ACMStubCodec::ACMStubCodec; };

// iSAC: no row, no encoder; it keeps its decoder kind and answers the decoder
// side's questions with what a decoder that never decodes would say.
class ACMISAC : public ACMStubCodecNoRate {
 public:
  explicit ACMISAC(int16_t codec_id, int32_t netjitter_kind = -1)
      : ACMStubCodecNoRate(codec_id),
        netjitter_kind_(netjitter_kind),
        lock_(CriticalSectionWrapper::CreateCriticalSection()) {}
  int32_t ConfigISACBandwidthEstimator(uint8_t, uint16_t, bool) override { return -1; }
  int32_t SetISACMaxPayloadSize(uint16_t) override { return -1; }
  int32_t SetISACMaxRate(uint32_t) override { return -1; }
  int16_t REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*) override { return -1; }
  AudioDecoder* Decoder(int) override { return nullptr; }
  // The decoder side.
  int Decode(const uint8_t*, size_t, int16_t*, int16_t*) { return -1; }
  int DecodePlc(int, int16_t*) { return -1; }
  int IncomingPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) { return -1; }
  int ErrorCode() { return -1; }
  bool HasDecodePlc() const { return true; }
  int Init() { return 0; }
  int32_t netjitter_kind() const { return netjitter_kind_; }

 protected:
  int32_t GetEstimatedBandwidthSafe() override { return -1; }
  int32_t SetEstimatedBandwidthSafe(int32_t) override { return -1; }
  int32_t GetRedPayloadSafe(uint8_t*, int16_t*) override { return -1; }
  int16_t EnableDTX() override { return -1; }
  int16_t DisableDTX() override { return -1; }

 private:
  int32_t netjitter_kind_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
};

}  // namespace acm2
}  // namespace TavixRTC
