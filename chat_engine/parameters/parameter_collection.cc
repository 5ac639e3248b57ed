#include "chat_engine/parameters/parameter_collection.h"

#include <cjson/cJSON.h>

#include "system_wrappers/interface/trace.h"

namespace tavix {
namespace media {
namespace {

using config::AnyValue;
using config::ExternalParameterBase;
using config::IConfigEngine;

IConfigEngine::PARAMETER_TYPE StoreKind(CheKind kind) {
  // Plain and filter keys are registered as observer parameters: the
  // collection must see every write of them for its copy, and the store's
  // filter parameter keeps a refused value when the write comes as JSON.
  // The collection gives both their own behaviour (plain: nobody reacts;
  // filter: a refused value is put back).
  return kind == CheKind::kTrigger ? IConfigEngine::PARAMETER_TRIGGER_WITH_EXTERNAL_OBSERVER
                                   : IConfigEngine::PARAMETER_WITH_EXTERNAL_OBSERVER;
}

template <template <typename> class H>
std::unique_ptr<ExternalParameterBase> MakeTyped(rtc::IRtcParameter* p, const CheKey& key,
                                                 config::IStoredValueSink* sink) {
  switch (key.type) {
    case AnyValue::BOOL:
      return std::make_unique<H<bool>>(p, key, sink);
    case AnyValue::INT:
      return std::make_unique<H<int>>(p, key, sink);
    case AnyValue::UINT:
      return std::make_unique<H<unsigned int>>(p, key, sink);
    case AnyValue::DOUBLE:
      return std::make_unique<H<double>>(p, key, sink);
    case AnyValue::TEXT:
      return std::make_unique<H<const char*>>(p, key, sink);
    case AnyValue::JSON:
      return std::make_unique<H<const void*>>(p, key, sink);
  }
  return nullptr;
}

std::unique_ptr<ExternalParameterBase> MakeHelper(rtc::IRtcParameter* p, const CheKey& key,
                                                  config::IStoredValueSink* sink) {
  switch (key.kind) {
    case CheKind::kTrigger:
      return MakeTyped<config::ExternalTriggerParameterHelperWithObserver>(p, key, sink);
    case CheKind::kFilter:
      if (key.type == AnyValue::INT)
        return std::make_unique<config::ExternalParameterHelperWithFilter>(p, key, sink);
      break;
    case CheKind::kPlain:
    case CheKind::kObserver:
      break;
  }
  return MakeTyped<config::ExternalParameterHelperWithObserver>(p, key, sink);
}

// The default's JSON text as the key's value: false when it does not fit the
// type (never for the table's rows).
bool DefaultValue(const CheKey& key, cJSON* node, AnyValue& out) {
  switch (key.type) {
    case AnyValue::BOOL:
      if (!cJSON_IsBool(node)) return false;
      out = AnyValue(cJSON_IsTrue(node) != 0);
      return true;
    case AnyValue::INT:
      if (!cJSON_IsNumber(node)) return false;
      out = AnyValue(node->valueint);
      return true;
    case AnyValue::UINT:
      if (!cJSON_IsNumber(node)) return false;
      out = AnyValue(static_cast<unsigned int>(node->valuedouble));
      return true;
    case AnyValue::DOUBLE:
      if (!cJSON_IsNumber(node)) return false;
      out = AnyValue(node->valuedouble);
      return true;
    case AnyValue::TEXT:
      if (!cJSON_IsString(node)) return false;
      out = AnyValue(static_cast<const char*>(node->valuestring));
      return true;
    case AnyValue::JSON:
      out = AnyValue(node);
      return true;
  }
  return false;
}

bool ReadBool(const cJSON* object, const char* name, bool* value) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!cJSON_IsBool(item)) return false;
  *value = cJSON_IsTrue(item) != 0;
  return true;
}

}  // namespace

CheParameterCollection::CheParameterCollection(IConfigEngine* store) : store_(store) {
  keys_.reserve(kCheKeyCount);
  for (size_t i = 0; i < kCheKeyCount; ++i) {
    const CheKey& key = kCheKeys[i];
    rtc::IRtcParameter* p =
        store_ != nullptr ? store_->createParameter(key.key, key.type, StoreKind(key.kind)) : nullptr;
    std::unique_ptr<ExternalParameterBase> helper = MakeHelper(p, key, this);
    if (key.defaultJson != nullptr) {
      cJSON* node = cJSON_Parse(key.defaultJson);
      AnyValue value;
      if (node != nullptr && DefaultValue(key, node, value)) helper->write(value, true, false);
      cJSON_Delete(node);
    }
    byKey_[key.key] = helper.get();
    keys_.push_back(std::move(helper));
  }

  using config::ExternalParameterHelperWithObserver;
  using config::ExternalTriggerParameterHelperWithObserver;
  if (auto* h = helper<config::ExternalParameterHelperWithFilter>(
          "che.audio.set_preferred_audio_device_frequency")) {
    h->connect(this, [](const int&) { return 0; }, nullptr, false);
  }
  if (auto* h = helper<ExternalParameterHelperWithObserver<bool>>("che.audio.postpone.setmode")) {
    h->connect(this, [](const bool&) { return 0; }, nullptr, false);
  }
  if (auto* h = helper<ExternalTriggerParameterHelperWithObserver<bool>>("che.audio.do.setmode")) {
    h->connect(
        this,
        [](const bool& on) {
          if (on) {
            TavixRTC::Trace::Add(TavixRTC::kTraceWarning, TavixRTC::kTraceVoice, -1,
                                 "do.setmode is not supported on current platform");
          }
          return 0;
        },
        nullptr, true);
  }
  static const struct {
    const char* key;
    int module;
  } kApm[] = {{"che.audio.enable.aec", 1}, {"che.audio.agcOn", 2}, {"che.audio.enable.ns", 3}};
  for (const auto& apm : kApm) {
    if (auto* h = helper<ExternalParameterHelperWithObserver<bool>>(apm.key)) {
      const int module = apm.module;
      h->connect(this, [this, module](const bool& on) { return onApmSwitch(module, on); }, nullptr,
                 false);
    }
  }
  if (auto* h = helper<ExternalParameterHelperWithObserver<const void*>>("che.audio.codec.hq")) {
    h->connect(this, [this](const void* const& json) { return onHighQualityCodec(json); }, nullptr,
               true);
  }
  if (auto* h = helper<ExternalTriggerParameterHelperWithObserver<const void*>>("che.engine_mode")) {
    h->connect(this, [this](const void* const& json) { return setupMediaEngineMode(json); },
               nullptr, true);
  }
}

CheParameterCollection::~CheParameterCollection() {
  disconnectAll();
  while (!keys_.empty()) keys_.pop_back();
}

ExternalParameterBase* CheParameterCollection::find(const std::string& key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second;
}

bool CheParameterCollection::write(const std::string& key, const AnyValue& value, bool silent) {
  ExternalParameterBase* h = find(key);
  return h != nullptr && h->write(value, silent);
}

bool CheParameterCollection::GetValue(const std::string& key, Value* value) const {
  return GetStoredValue(key, value);
}

void CheParameterCollection::onStoredValue(const char* key, const AnyValue& value, bool counted) {
  switch (value.type) {
    case AnyValue::BOOL:
      StoreCopy(key, value.value.boolValue, counted);
      return;
    case AnyValue::INT:
      StoreCopy(key, value.value.intValue, counted);
      return;
    case AnyValue::UINT:
      // Readers read unsigned keys as ints of the same bits.
      StoreCopy(key, static_cast<int>(value.value.uintValue), counted);
      return;
    case AnyValue::DOUBLE:
      StoreCopy(key, value.value.doubleValue, counted);
      return;
    case AnyValue::TEXT:
      StoreCopy(key, std::string(value.value.textValue ? value.value.textValue : ""), counted);
      return;
    case AnyValue::JSON: {
      char* text = value.value.jsonValue ? cJSON_PrintUnformatted(value.value.jsonValue) : nullptr;
      if (text != nullptr) {
        StoreCopy(key, std::string(text), counted);
        cJSON_free(text);
      }
      return;
    }
  }
}

int CheParameterCollection::onApmSwitch(int module, bool on) {
  write("che.audio.override_apm", AnyValue(true), true);
  IAudioEngine* audio = getAudioEngine();
  if (audio == nullptr) return -1;
  return audio->enableAPMmodules(module, on);
}

int CheParameterCollection::onHighQualityCodec(const void* json) {
  const cJSON* object = static_cast<const cJSON*>(json);
  bool fullband = false, stereo = false, fullBitrate = false;
  if (!ReadBool(object, "fullband", &fullband) || !ReadBool(object, "stereo", &stereo) ||
      !ReadBool(object, "fullBitrate", &fullBitrate)) {
    return -22;
  }
  write("che.audio.fullband.codec", AnyValue(fullband), true);
  write("che.audio.stereo.codec", AnyValue(stereo), true);
  write("che.audio.codec.bitrate", AnyValue(fullBitrate ? (stereo ? 192000 : 96000) : 52000), true);
  IAudioEngine* audio = getAudioEngine();
  if (audio == nullptr) return 0;
  if (!audio->isInited()) {
    audio->setCodec(0);
    return 0;
  }
  return audio->restart();
}

int CheParameterCollection::setupMediaEngineMode(const void* json) {
  const cJSON* object = static_cast<const cJSON*>(json);
  char* text = object != nullptr ? cJSON_PrintUnformatted(object) : nullptr;
  TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
                       "ChatEngineParameterHelper::applyMediaEngineMode: %s", text ? text : "");
  cJSON_free(text);
  if (object == nullptr) return -22;
  const cJSON* modeItem = cJSON_GetObjectItemCaseSensitive(object, "mode");
  if (!cJSON_IsNumber(modeItem)) return -22;
  const int mode = modeItem->valueint;
  if (static_cast<unsigned>(mode) > 4) return -22;
  set_engine_mode(mode == 0 ? 0 : mode == 4 ? 2 : 1);
  TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
                       "applyMediaEngineMode(): Hardware encoding %s Hardware decoding %s",
                       canUseHardwareEncoder() ? "true" : "false",
                       canUseHardwareDecoder() ? "true" : "false");
  if (mode >= 1 && mode <= 3) {
    write("che.video.standardVP8", AnyValue(true), true);
    write("che.video.videoCodecIndex", AnyValue(1), true);
    set_engine_mode(1);
    write("che.audienceMode", AnyValue(mode == 3), true);
    set_engine_mode2(mode == 2);
  }
  bool videoEnabled = false;
  ReadBool(object, "videoEnabled", &videoEnabled);
  int result = 0;
  if (IAudioEngine* audio = getAudioEngine()) result = audio->updateClientRole(mode);
  // Mode 4 is no live role for the video engine: it gets the communication role.
  if (IVideoEngine* video = getVideoEngine()) result = video->setClientRole(mode == 4 ? 0 : mode, videoEnabled);
  return result;
}

bool CheParameterCollection::canUseHardwareEncoder() const {
  if (engine_mode() != 1) return false;
  int magic = 0;
  if (!GetInt("che.audio.magicId", &magic)) magic = 0;
  TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, -1, "Device type: %d",
                       magic);
  bool fault = false;
  if (GetBool("che.audio.faultHwEncoder", &fault) && fault) return false;
  int hw = -1;
  return GetInt("che.hardware_encoding", &hw) && hw == 1;
}

bool CheParameterCollection::canUseHardwareDecoder() const {
  if (engine_mode() != 1) return false;
  int hw = -1;
  return GetInt("che.hardware_decoding", &hw) && hw == 1;
}

}  // namespace media
}  // namespace tavix
