// Types shared by the coding module, its codec table and its encoder wrappers.
#pragma once

#include <stdint.h>

// DtxModes is the jitter buffer's: the module hands the mode straight to it.
#include "modules/audio_coding/netjitter/netjitter.h"

namespace TavixRTC {

// An audio codec description; a plain value, copied whole.
struct CodecInst {
  int32_t pltype;      // payload type 0..127, -1 for no codec
  char plname[32];     // NUL-terminated; names compare case-insensitively
  int32_t plfreq;      // Hz; -1 is a wildcard in lookups
  int32_t pacsize;     // samples per channel in one encoded frame
  int32_t channels;
  int32_t rate;        // bit/s; -1 is a wildcard in lookups
};

enum ACMVADMode { VADNormal = 0, VADLowBitrate = 1, VADAggr = 2, VADVeryAggr = 3 };

// The module's names for the jitter buffer's receive-side DTX modes (an
// unscoped enumeration with values 0 and 2 also holds 1).
constexpr DtxModes kDtxModeNormal = kDtxOff;
constexpr DtxModes kDtxModeSilent = static_cast<DtxModes>(1);
constexpr DtxModes kDtxModeZube = kDtxOn;

// The kind of one encode result.
enum TavixRtcACMEncodingType {
  kNoEncoding = 0,
  kActiveNormalEncoded = 1,
  kPassiveNormalEncoded = 2,
  kPassiveDTXNB = 3,
  kPassiveDTXWB = 4,
  kPassiveDTXSWB = 5,
  kPassiveDTXFB = 6,
};

struct TavixRtcACMCodecParams {
  CodecInst codec_inst;
  bool enable_dtx;
  bool enable_vad;
  ACMVADMode vad_mode;
};

// Frame kinds handed to the packetization callback besides the RTP ones: the
// two frame kinds of the split-band codec's discontinuous transmission.
enum AudioFrameKind {
  kAudioFrameZubeDtxNoData = 8,
  kAudioFrameZubeDtxSid = 9,
};

}  // namespace TavixRTC
