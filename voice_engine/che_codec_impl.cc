#include "voice_engine/che_codec_impl.h"

#include <strings.h>

#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

namespace {
struct PacketSizes {
  int plfreq;
  int external_size;
  int internal_size;
};
constexpr PacketSizes kSilkSizes[] = {
    {24000, 1440, 1920}, {24000, 960, 1280}, {24000, 480, 640},
    {12000, 720, 960},   {12000, 480, 640},  {12000, 240, 320},
};

bool IsSilk(const CodecInst& codec) {
  return strcasecmp(codec.plname, "SILK") == 0 || strcasecmp(codec.plname, "SILKWB") == 0;
}

void MapSilk(CodecInst& to, const CodecInst& from, bool to_internal) {
  to = from;
  if (!IsSilk(from)) return;
  for (const PacketSizes& s : kSilkSizes) {
    if (s.plfreq != from.plfreq) continue;
    if (from.pacsize == (to_internal ? s.external_size : s.internal_size)) {
      to.pacsize = to_internal ? s.internal_size : s.external_size;
      return;
    }
  }
}
}  // namespace

void ChECodecImpl::ExternalToACMCodecRepresentation(CodecInst& to, const CodecInst& from) { MapSilk(to, from, true); }

void ChECodecImpl::ACMToExternalCodecRepresentation(CodecInst& to, const CodecInst& from) {
  MapSilk(to, from, false);
}

ChECodecImpl::ChECodecImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChECodecImpl() - ctor");
}

ChECodecImpl::~ChECodecImpl() { Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "~ChECodecImpl() - dtor"); }

bool ChECodecImpl::CheckInitialized(const char* name) {
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(VE_NOT_INITED, kTraceError, name);
  return false;
}

int ChECodecImpl::NumOfCodecs() {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "NumOfCodecs()");
  const uint8_t count = static_cast<uint8_t>(AudioCodingModule::NumberOfCodecs());
  Trace::Add(kTraceInfo, kTraceVoice, shared_->trace_id(), "NumOfCodecs() => %u", count);
  return count;
}

int ChECodecImpl::GetCodec(int index, CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetCodec(index=%d, codec=?)", index);
  CodecInst entry{};
  if (AudioCodingModule::Codec(index, &entry) != 0) {
    shared_->SetLastError(VE_INVALID_CODEC_INDEX, kTraceError, "GetCodec() invalid index");
    return -1;
  }
  ACMToExternalCodecRepresentation(codec, entry);
  return 0;
}

int ChECodecImpl::SetSendCodec(const CodecInst& codec) {
  CodecInst internal;
  ExternalToACMCodecRepresentation(internal, codec);
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetSendCodec(codec)");
  if (!shared_->statistics().Initialized()) return -1;
  auto invalid = [&](const char* message) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, message);
    return -1;
  };
  if (strcasecmp(internal.plname, "L16") == 0 && internal.pacsize >= 960) {
    return invalid("SetSendCodec() invalid L16 packet size");
  }
  if (strcasecmp(internal.plname, "CN") == 0 || strcasecmp(internal.plname, "TELEPHONE-EVENT") == 0 ||
      strcasecmp(internal.plname, "RED") == 0) {
    return invalid("SetSendCodec() invalid codec name");
  }
  if (internal.channels != 1 && internal.channels != 2) return invalid("SetSendCodec() invalid number of channels");
  if (!AudioCodingModule::IsCodecValid(internal)) return invalid("SetSendCodec() invalid codec");
  AudioCodingModule* acm = shared_->coding_module();
  if (strcasecmp(internal.plname, "ZUBE") == 0 || strcasecmp(internal.plname, "QELT") == 0) {
    // The media engine layer keeps the ZUBE rate and the high-rate flag with
    // its codec choice; until it hands them over, its rate is 0 and the flag
    // clear.
    const int rate = 0;
    const bool high_rate = false;
    acm->SetZubeBitRate(high_rate && codec.pltype == 85 ? 24000 : rate);
  }
  // The module is given the caller's codec; only the checks saw the
  // module's packet size.
  if (acm->RegisterSendCodec(codec) != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "SetSendCodec() failed to register codec to ACM");
    return -1;
  }
  return 0;
}

int ChECodecImpl::GetSendCodec(CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetSendCodec(codec=?)");
  if (!CheckInitialized("GetSendCodec")) return -1;
  CodecInst internal{};
  if (shared_->coding_module()->SendCodec(&internal) != 0) {
    shared_->SetLastError(8110, kTraceError, "GetSendCodec() failed to get send codec");
    return -1;
  }
  ACMToExternalCodecRepresentation(codec, internal);
  Trace::Add(kTraceInfo, kTraceVoice, shared_->trace_id(),
             "GetSendCodec() => plname=%s, pacsize=%d, plfreq=%d, channels=%d, rate=%d", codec.plname, codec.pacsize,
             codec.plfreq, codec.channels, codec.rate);
  return 0;
}

int ChECodecImpl::GetRecCodec(CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetRecCodec(codec=?)");
  if (!CheckInitialized("GetRecCodec")) return -1;
  CodecInst internal{};
  if (shared_->coding_module()->ReceiveCodec(&internal) != 0) {
    shared_->SetLastError(8111, kTraceError, "GetRecCodec() failed to get received codec");
    return -1;
  }
  ACMToExternalCodecRepresentation(codec, internal);
  Trace::Add(kTraceInfo, kTraceVoice, shared_->trace_id(),
             "GetRecCodec() => plname=%s, pacsize=%d, plfreq=%d, channels=%d, rate=%d", codec.plname, codec.pacsize,
             codec.plfreq, codec.channels, codec.rate);
  return 0;
}

int ChECodecImpl::SetVADStatus(bool enable, VadModes mode, bool disableDTX) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetVADStatus(enable=%i, mode=%i, disableDTX=%i)",
             enable ? 1 : 0, static_cast<int>(mode), disableDTX ? 1 : 0);
  if (!CheckInitialized("SetVADStatus")) return -1;
  const int m = static_cast<int>(mode);
  const ACMVADMode vad_mode = static_cast<ACMVADMode>(m >= 0 && m <= 3 ? m : 0);
  if (shared_->coding_module()->SetVAD(enable && !disableDTX, enable, vad_mode) != 0) {
    shared_->SetLastError(VE_ACM_ERROR, kTraceError, "SetVADStatus() failed to set VAD");
    return -1;
  }
  return 0;
}

int ChECodecImpl::GetVADStatus(bool& enabled, VadModes& mode, bool& disabledDTX) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetVADStatus");
  if (!CheckInitialized("GetVADStatus")) return -1;
  bool dtx = false, vad = false;
  ACMVADMode vad_mode = VADNormal;
  if (shared_->coding_module()->VAD(&dtx, &vad, &vad_mode) != 0) {
    shared_->SetLastError(VE_ACM_ERROR, kTraceError, "GetVADStatus() failed to get VAD status");
    return -1;
  }
  enabled = vad;
  disabledDTX = !dtx;
  if (vad_mode >= 0 && vad_mode <= 3) mode = static_cast<VadModes>(vad_mode);
  return 0;
}

int ChECodecImpl::SetDtxMode(int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetDtxMode(mode=%i)", mode);
  if (!CheckInitialized("SetDtxMode")) return -1;
  if (shared_->coding_module()->SetDtxMode(static_cast<DtxModes>(mode)) != 0) {
    shared_->SetLastError(VE_ACM_ERROR, kTraceError, "SetDtxMode() failed to set Dtx Mode");
    return -1;
  }
  return 0;
}

int ChECodecImpl::SetREDStatus(bool enable) { return shared_->coding_module()->SetREDStatus(enable); }

int ChECodecImpl::GetREDStatus(bool& enabled) {
  enabled = shared_->coding_module()->REDStatus();
  return enabled ? 1 : 0;
}

// No file observer is ever installed in this system, so the engine holds no
// file-recording object and both do nothing.
void ChECodecImpl::StartAudioFileRecord() {}
void ChECodecImpl::StopAudioFileRecord() {}

}  // namespace TavixRTC
