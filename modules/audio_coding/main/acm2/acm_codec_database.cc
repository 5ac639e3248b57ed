#include "modules/audio_coding/main/acm2/acm_codec_database.h"

#include <strings.h>

#include "modules/audio_coding/main/acm2/acm_codecs.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace acm2 {

bool SameCodecName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

const CodecInst ACMCodecDB::database_[kMaxNumCodecs] = {
    {107, "L16", 8000, 80, 1, 128000},
    {108, "L16", 16000, 160, 1, 256000},
    {109, "L16", 32000, 320, 1, 512000},
    {9, "G722", 16000, 320, 1, 64000},
    {119, "G722_2ch", 16000, 320, 2, 64000},
    {120, "OPUS", 16000, 320, 1, 16000},
    {121, "OPUSSWB", 32000, 640, 1, 25000},
    {122, "OPUSFB", 48000, 960, 1, 64000},
    {13, "CN", 8000, 160, 1, 0},
    {98, "CN", 16000, 320, 1, 0},
    {99, "CN", 32000, 640, 1, 0},
    {127, "red", 8000, 0, 1, 0},
    {86, "SILK", 8000, 160, 1, 8000},
    {83, "SILKWB", 16000, 320, 1, 16000},
    {82, "ZUBE", 16000, 320, 1, 9600},
    {85, "QELT", 32000, 640, 1, 18000},
    {84, "VORT", 8000, 160, 1, 2000},
    {87, "VORT", 8000, 160, 1, 4000},
    {79, "HEAAC", 32000, 1920, 1, 24000},
    {78, "HEAAC_2ch", 48000, 1920, 2, 32000},
    {77, "HWAAC", 32000, 960, 1, 32000},
    {75, "AACLC", 48000, 960, 1, 96000},
    {74, "AACLC_2ch", 48000, 960, 2, 192000},
    {-1, "Null", -1, -1, -1, -1},
};

const ACMCodecDB::CodecSettings ACMCodecDB::codec_settings_[kMaxNumCodecs] = {
    {4, {80, 160, 240, 320, 0, 0}, 0, 2, false},
    {4, {160, 320, 480, 640, 0, 0}, 0, 2, false},
    {2, {320, 640, 0, 0, 0, 0}, 0, 2, false},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2, false},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2, false},
    {4, {160, 320, 480, 640, 0, 0}, 0, 1, false},
    {3, {160, 320, 640, 0, 0, 0}, 0, 1, false},
    {6, {120, 240, 480, 960, 1920, 2880}, 0, 1, false},
    {1, {160, 0, 0, 0, 0, 0}, 160, 1, false},
    {1, {320, 0, 0, 0, 0, 0}, 320, 1, false},
    {1, {640, 0, 0, 0, 0, 0}, 640, 1, false},
    {1, {0, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {160, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {320, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {320, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {640, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {160, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {160, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {1920, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {1920, 0, 0, 0, 0, 0}, 0, 2, false},
    {1, {960, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {960, 0, 0, 0, 0, 0}, 0, 1, false},
    {1, {960, 0, 0, 0, 0, 0}, 0, 2, false},
    {-1, {-1, 0, 0, 0, 0, 0}, -1, -1, false},
};

const int32_t ACMCodecDB::netjitter_decoders_[kMaxNumCodecs] = {
    8, 9, 10, 17, 18, 30, 32, 33, 25, 26, 27, 19, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
};

namespace {

bool InRange(int codec_id) { return codec_id >= 0 && codec_id < ACMCodecDB::kNumCodecs; }

}  // namespace

int ACMCodecDB::Codec(int codec_id, CodecInst* codec_inst) {
  if (!InRange(codec_id) || !codec_inst) return -1;
  *codec_inst = database_[codec_id];
  return 0;
}

int ACMCodecDB::CodecId(const CodecInst& codec_inst) {
  return CodecId(codec_inst.plname, codec_inst.plfreq, codec_inst.channels, codec_inst.rate);
}

int ACMCodecDB::CodecId(const char* payload_name, int frequency, int channels, int rate) {
  if (!payload_name) return -1;
  const bool opus = SameCodecName(payload_name, "opus");
  for (int id = 0; id < kNumCodecs; ++id) {
    const CodecInst& row = database_[id];
    if (!SameCodecName(row.plname, payload_name)) continue;
    if (frequency != -1 && row.plfreq != frequency) continue;
    if (rate != -1 && row.rate != rate) continue;
    if (opus ? (channels != 1 && channels != 2) : row.channels != channels) continue;
    return id;
  }
  return -1;
}

int ACMCodecDB::CodecNumber(const CodecInst& codec_inst, int* mirror_id) {
  const int id = CodecId(codec_inst);
  if (id < 0) return -10;
  if (static_cast<uint32_t>(codec_inst.pltype) > 127) return -30;
  const char* name = database_[id].plname;
  if (SameCodecName(name, "CN") || SameCodecName(name, "red")) {
    if (mirror_id) *mirror_id = id;
    return id;
  }
  const CodecSettings& s = codec_settings_[id];
  bool size_ok = false;
  for (int i = 0; i < s.num_packet_sizes; ++i)
    if (codec_inst.pacsize == s.packet_sizes_samples[i]) size_ok = true;
  if (!size_ok || codec_inst.pacsize < 1) return -40;
  if (mirror_id) *mirror_id = id;
  const int rate = codec_inst.rate;
  bool rate_ok;
  if (SameCodecName(name, "opus")) {
    rate_ok = IsOpusRateValid(rate);
  } else if (SameCodecName(name, "VORT")) {
    rate_ok = IsHVXCRateValid(rate);
  } else {
    rate_ok = IsRateValid(id, rate);
  }
  return rate_ok ? id : -50;
}

int ACMCodecDB::ReceiverCodecNumber(const CodecInst& codec_inst, int* mirror_id) {
  const int id = CodecId(codec_inst);
  if (mirror_id) *mirror_id = SameCodecName(codec_inst.plname, "ISAC") ? -1 : id;
  return id;
}

int ACMCodecDB::MirrorID(int codec_id) {
  if (InRange(codec_id) && SameCodecName(database_[codec_id].plname, "isac")) return -1;
  return codec_id;
}

int ACMCodecDB::CodecFreq(int codec_id) { return InRange(codec_id) ? database_[codec_id].plfreq : -1; }

int ACMCodecDB::BasicCodingBlock(int codec_id) {
  return InRange(codec_id) ? codec_settings_[codec_id].basic_block_samples : -1;
}

int ACMCodecDB::ChannelSupport(int codec_id) {
  return InRange(codec_id) ? codec_settings_[codec_id].channel_support : -1;
}

const int32_t* ACMCodecDB::NetJitterDecoders() { return netjitter_decoders_; }

bool ACMCodecDB::OwnsDecoder(int) { return false; }

bool ACMCodecDB::ValidPayloadType(int payload_type) { return payload_type >= 0 && payload_type <= 127; }

bool ACMCodecDB::IsRateValid(int codec_id, int rate) {
  return InRange(codec_id) && database_[codec_id].rate == rate;
}

bool ACMCodecDB::IsISACRateValid(int rate) { return rate == -1 || (rate >= 10000 && rate <= 56000); }

bool ACMCodecDB::IsILBCRateValid(int rate, int frame_size_samples) {
  if ((frame_size_samples == 240 || frame_size_samples == 480) && rate == 13300) return true;
  return (frame_size_samples == 160 || frame_size_samples == 320) && rate == 15200;
}

bool ACMCodecDB::IsAMRRateValid(int rate) {
  switch (rate) {
    case 4750: case 5150: case 5900: case 6700: case 7400: case 7950: case 10200: case 12200:
      return true;
    default:
      return false;
  }
}

bool ACMCodecDB::IsAMRwbRateValid(int rate) {
  switch (rate) {
    case 7000: case 9000: case 12000: case 14000: case 16000: case 18000: case 20000:
    case 23000: case 24000:
      return true;
    default:
      return false;
  }
}

bool ACMCodecDB::IsG7291RateValid(int rate) {
  return rate == 8000 || rate == 12000 || (rate >= 14000 && rate <= 32000 && rate % 2000 == 0);
}

bool ACMCodecDB::IsOpusRateValid(int rate) { return rate >= 6000 && rate <= 510000; }
bool ACMCodecDB::IsSpeexRateValid(int rate) { return rate > 2000; }
bool ACMCodecDB::IsCeltRateValid(int rate) { return rate >= 48000 && rate <= 128000; }
bool ACMCodecDB::IsHVXCRateValid(int rate) { return rate >= 600 && rate <= 4000; }
bool ACMCodecDB::IsHEAACRateValid(int rate) { return rate >= 16000 && rate <= 128000; }

ACMGenericCodec* ACMCodecDB::CreateCodecInstance(const CodecInst& codec, const Config* config) {
  const char* name = codec.plname;
  static const char* const kNoEncoder[] = {"ISAC", "PCMU", "PCMA",  "ILBC", "AMR",  "AMR-WB",
                                           "CELT", "G7221", "G7221c", "EVS", "G729", "G7291",
                                           "speex", "telephone-event"};
  for (const char* n : kNoEncoder)
    if (SameCodecName(name, n)) return nullptr;
  const int f = codec.plfreq;
  if (SameCodecName(name, "G722")) return new ACMG722(3);
  if (SameCodecName(name, "G722_2ch")) return new ACMG722(4);
  if (SameCodecName(name, "CN")) {
    if (f == 8000) return new ACMCNG(8);
    if (f == 16000) return new ACMCNG(9);
    if (f == 32000) return new ACMCNG(10);
    return nullptr;
  }
  if (SameCodecName(name, "opus") || SameCodecName(name, "opusswb") ||
      SameCodecName(name, "opusfb")) {
    if (f == 16000) return new ACMOpus(5);
    if (f == 32000) return new ACMOpus(6);
    if (f == 48000) return new ACMOpus(7);
    return nullptr;
  }
  if (SameCodecName(name, "L16")) {
    if (codec.channels != 1) return nullptr;
    if (f == 8000) return new ACMPCM16B(0);
    if (f == 16000) return new ACMPCM16B(1);
    if (f == 32000) return new ACMPCM16B(2);
    return nullptr;
  }
  if (SameCodecName(name, "red")) return new ACMRED(11);
  if (SameCodecName(name, "SILK") || SameCodecName(name, "SILKWB")) {
    if (f == 8000) return new ACMSILK(12);
    if (f == 16000) return new ACMSILK(13);
    return nullptr;
  }
  if (SameCodecName(name, "ZUBE")) return new ACMZUBE(config, 14);
  if (SameCodecName(name, "QELT")) return new ACMZUBE(config, 15);
  if (SameCodecName(name, "VORT")) {
    if (codec.rate == 2000) return new ACMHVXC(16);
    if (codec.rate == 4000) return new ACMHVXC(17);
    return nullptr;
  }
  if (SameCodecName(name, "HEAAC")) return new ACMFDKAAC(config, 18);
  if (SameCodecName(name, "HEAAC_2ch")) return new ACMFDKAAC(config, 19);
  if (SameCodecName(name, "HWAAC")) return new ACMHWAAC(config, 20);
  if (SameCodecName(name, "AACLC")) return new ACMHWAAC(config, 21);
  if (SameCodecName(name, "AACLC_2ch")) return new ACMHWAAC(config, 22);
  return nullptr;
}

int IsValidSendCodec(const CodecInst& send_codec, bool is_primary_encoder, int acm_id,
                     int* mirror_id) {
  const char* which = is_primary_encoder ? "primary" : "secondary";
  if (send_codec.channels != 1 && send_codec.channels != 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, acm_id,
               "Wrong number of channels (%d, only mono and stereo are supported) for %s encoder",
               send_codec.channels, which);
    return -1;
  }
  const int id = ACMCodecDB::CodecNumber(send_codec, mirror_id);
  if (id < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, acm_id, "Invalid codec setting for the send codec.");
    return -1;
  }
  if (SameCodecName(send_codec.plname, "telephone-event")) {
    Trace::Add(kTraceError, kTraceAudioCoding, acm_id, "telephone-event cannot be a send codec");
    if (mirror_id) *mirror_id = -1;
    return -1;
  }
  if (send_codec.channels > ACMCodecDB::codec_settings_[id].channel_support) {
    Trace::Add(kTraceError, kTraceAudioCoding, acm_id, "%d number of channels not supportedn for %s.",
               send_codec.channels, send_codec.plname);
    if (mirror_id) *mirror_id = -1;
    return -1;
  }
  if (is_primary_encoder) return id;
  if (SameCodecName(send_codec.plname, "RED")) {
    Trace::Add(kTraceError, kTraceAudioCoding, acm_id, "RED cannot be secondary codec");
    if (mirror_id) *mirror_id = -1;
    return -1;
  }
  if (SameCodecName(send_codec.plname, "CN")) {
    Trace::Add(kTraceError, kTraceAudioCoding, acm_id, "DTX cannot be secondary codec");
    if (mirror_id) *mirror_id = -1;
    return -1;
  }
  return id;
}

}  // namespace acm2
}  // namespace TavixRTC
