// The wrapper's parameter observers, the application mode and the codec
// policy with its packing, DTX and processing switches.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "chat_engine/audio/audio_engine_wrapper.h"
#include "chat_engine/audio/observer_table.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/media_globals.h"

namespace tavix {
namespace media {

using TavixRTC::Trace;
using config::AnyValue;

namespace {

// Reads a whole number from an object and leaves |out| untouched on failure. A null object, an
// absent name or a value of another type all end as false, since the cJSON lookups and type tests
// accept null. The name must match in case.
bool JsonInt(const cJSON* o, const char* name, int* out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, name);
  if (!cJSON_IsNumber(item)) return false;
  // The range test is written as a negated pair so that NaN, which fails both comparisons, is
  // refused too. A fraction is cut towards zero: 12.9 gives 12, while 2147483648 is refused.
  const double v = item->valuedouble;
  // Out-of-range numbers from outside are not converted (undefined in C++).
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
  *out = static_cast<int>(v);
  return true;
}
// An absent member and one that cannot be converted both give |fallback|, so a caller that must
// tell them apart has to use JsonInt itself.
int JsonIntOr(const cJSON* o, const char* name, int fallback) {
  int v = fallback;
  return JsonInt(o, name, &v) ? v : fallback;
}
// The number 1 or the text "true" is not taken as a boolean and gives |fallback|.
bool JsonBoolOr(const cJSON* o, const char* name, bool fallback) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, name);
  return cJSON_IsBool(item) ? cJSON_IsTrue(item) : fallback;
}
// Returns a copy, so the text stays valid whatever happens to the JSON tree. A missing member and
// an empty string look the same to the caller.
std::string JsonStringOr(const cJSON* o, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, name);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}
// The tree stays the property of |v|. A value of another type gives null, which the JSON helpers
// above turn into their fallbacks.
const cJSON* Json(const AnyValue& v) { return v.type == AnyValue::JSON ? v.value.jsonValue : nullptr; }
// The pointer is borrowed from |v| and must not be kept after it. Callers get an empty string, not
// null, when the value is not text; specifyCodec, for one, reads that as a request to drop the
// pin.
const char* Text(const AnyValue& v) {
  return v.type == AnyValue::TEXT && v.value.textValue ? v.value.textValue : "";
}
bool Bool(const AnyValue& v) { return v.type == AnyValue::BOOL && v.value.boolValue; }
// A value that is not an INT reads as 0 and raises no error, so the method called sees a plain
// zero.
int Int(const AnyValue& v) { return v.type == AnyValue::INT ? v.value.intValue : 0; }

// Runs |fn| unless the wrapper is going (its gate shut: |closed| then),
// counted so that the wrapper's end waits for it.
template <typename Gate, typename Fn>
int ThroughGate(Gate& gate, int closed, Fn fn) {
  {
    // The test and the count are made under one lock. Otherwise the destructor could shut the gate
    // and find nothing running between the two, and go on while |fn| still uses the wrapper.
    std::lock_guard<std::mutex> l(gate.mutex);
    if (!gate.open) return closed;
    ++gate.running;
  }
  // The mutex is not held here, so an observer may write another key whose observer passes the
  // same gate. Holding it would block that nested call on its own thread.
  const int r = fn();
  std::lock_guard<std::mutex> l(gate.mutex);
  // The last one out wakes the destructor. The mutex is still held, so the waiting side cannot
  // miss the change to zero.
  if (--gate.running == 0) gate.idle.notify_all();
  return r;
}

using W = AudioEngineWrapper;
using K = ObserverEntry::Kind;

}  // namespace

// Maps each parameter key to the wrapper method that serves it. The table is built once, on first
// use, and is not changed afterwards, so connectObservers can keep plain pointers to its entries.
// The kind decides how the key is connected and whether RunObserver filters the value; the last
// flag is handed to the connector as deliverAtConnection.
const std::vector<ObserverEntry>& AudioObserverTable() {
  static const std::vector<ObserverEntry> table = {
      {"che.audio.recap.start_play", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.startRecapPlaying(); }},
      {"che.audio.stop_recording", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopCallRecording(); }},
      {"che.audio.stop_nearend_recording", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopNearEndRecording(); }},
      {"che.audio.stop_farend_recording", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopFarEndRecording(); }},
      {"che.audio.stop_debug_recording", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopDebugRecording(); }},
      {"che.audio.stop_file_as_playout", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopRenderFarendAudioFile(); }},
      {"che.audio.pause_file_as_playout", K::kTriggerPassed, true,
       [](W& w, const AnyValue& v) { return w.pauseRenderFarendAudioFile(Bool(v)); }},
      {"che.audio.set_file_as_playout_replace", K::kTriggerPassed, true,
       [](W& w, const AnyValue& v) { return w.setRenderFarendAudioFileMode(Bool(v)); }},
      {"che.audio.stop_record_intro", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopRecordIntro(); }},
      {"che.audio.stop_playout_intro", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopDecodeRecording(); }},
      {"che.audio.test.stop_playback_device", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopSpeakerTest(); }},
      {"che.audio.test.stop_recording_device", K::kTrigger, true,
       [](W& w, const AnyValue&) { return w.stopMicrophoneTest(); }},
      {"che.audio.mute_me", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setMuteStatus(Bool(v)); }},
      {"che.audio.bssOn", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setBssStatus(Bool(v)); }},
      {"che.audio.bwe_status", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.bweStatus(Bool(v)); }},
      {"che.audio.transient_status", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.processingSwitch(1, Bool(v)); }},
      {"che.audio.intelligibility_status", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.processingSwitch(2, Bool(v)); }},
      {"che.audio.listening_enhancement", K::kTriggerPassed, true,
       [](W& w, const AnyValue& v) { return w.processingSwitch(3, Bool(v)); }},
      {"che.audio.mute_output", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setMuteOutput(Bool(v)); }},
      {"che.audio.external_device", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setAudioExternalDevice(Bool(v)); }},
      {"che.audio.headset.monitoring", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setAudioEarsBack(Bool(v)); }},
      {"che.audio.set_playback_device", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.setPlayoutDevice(Text(v), false); }},
      {"che.audio.set_recording_device", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.setRecordingDevice(Text(v), false); }},
      {"che.audio.restart", K::kTrigger, true, [](W& w, const AnyValue&) { return w.restart(); }},
      {"che.disable.audio", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.disableAudio(Bool(v)); }},
      {"che.audio.alternative.mode", K::kValue, false,
       [](W& w, const AnyValue&) {
         // The value passed in is ignored: setAppModeForEngine reads this key from the collection
         // itself. It has to come first, because setCodec picks by the application mode stored
         // here.
         w.setAppModeForEngine();
         // "QELT" is a way to ask for the policy, not a fixed choice. With engine mode 2 and the
         // key on, the application mode becomes 3 and the policy takes "ZUBE"; with engine mode 0
         // it becomes 1 and takes "HWAAC". A pin or an override in force still wins.
         w.setCodecByName("QELT");
         // The key counts as handled even when no codec could be set.
         return 0;
       }},
      {"che.audio.server_mode", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.switchServerMode(Bool(v)); }},
      {"che.audio.output.routing", K::kValue, false,
       [](W& w, const AnyValue& v) {
         // The integer is cast with no range check, so the routing method receives whatever number
         // was written.
         return w.setAudioOutputRouting(static_cast<AUDIO_OUTPUT_ROUTING>(Int(v)));
       }},
      {"che.audio.notify.routing", K::kTriggerPassed, true,
       [](W& w, const AnyValue& v) { return w.notifyAudioOutputRouting(Int(v)); }},
      {"che.audio.input.volume", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setMicrophoneDeviceVolume(Int(v)); }},
      {"che.audio.output.volume", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setSpeakerDeviceVolume(Int(v)); }},
      {"che.audio.microphone.sensitivity", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setMicSensitivity(Int(v)); }},
      {"che.audio.record.signal.volume", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setRecordSignalMultiplier(Int(v)); }},
      {"che.audio.playout.signal.volume", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setPlayoutSignalMultiplier(Int(v)); }},
      {"che.audio.recap.interval", K::kValue, true,
       [](W& w, const AnyValue& v) { return w.setRecapStatus(Int(v)); }},
      {"che.audio.test.start_recording_device", K::kTriggerPassed, true,
       [](W& w, const AnyValue& v) { return w.startMicrophoneTest(Int(v)); }},
      {"che.audio.test.start_playback_device", K::kTrigger, true,
       [](W& w, const AnyValue& v) { return w.startSpeakerTest(Text(v)); }},
      {"che.audio.frame.number", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.setMultiFrameInterleave(Int(v), -1); }},
      {"che.audio.interleave.number", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.setMultiFrameInterleave(-1, Int(v)); }},
      {"che.audio.codec.bitrate", K::kValue, false,
       [](W& w, const AnyValue&) { return w.setCodec(-1); }},
      {"che.audio.set_file_as_playout_volume", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.setRenderFarendAudioFileVolume(Int(v)); }},
      {"che.audio.set_capture_raw_audio_interval", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.setCaptureRawDataInterval(Int(v)); }},
      {"che.audio.set_render_raw_audio_interval", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.setRenderRawDataInterval(Int(v)); }},
      {"che.audio.codec.name", K::kValue, false,
       [](W& w, const AnyValue& v) { return w.setCodecByName(Text(v)); }},
      {"che.audio.start_recording", K::kTrigger, true,
       [](W& w, const AnyValue& v) { return w.startCallRecording(Text(v)); }},
      {"che.audio.start_nearend_recording", K::kTrigger, true,
       [](W& w, const AnyValue& v) { return w.startNearEndRecording(Text(v)); }},
      {"che.audio.start_farend_recording", K::kTrigger, true,
       [](W& w, const AnyValue& v) { return w.startFarEndRecording(Text(v)); }},
      {"che.audio.start_debug_recording", K::kTrigger, true,
       [](W& w, const AnyValue& v) { return w.startDebugRecording(Text(v)); }},
      {"che.audio.start_record_intro", K::kTrigger, true,
       [](W& w, const AnyValue& v) { return w.startRecordIntro(Text(v), 8000, 1000); }},
      {"che.audio.start_playout_intro", K::kTrigger, true,
       [](W& w, const AnyValue& v) { return w.startDecodeRecording(Text(v), 48000); }},
      {"che.audio.specify.codec", K::kTrigger, true,
       [](W& w, const AnyValue& v) { return w.specifyCodec(Text(v)); }},
      {"che.audio.mixing.file.position", K::kTriggerPassed, true,
       [](W& w, const AnyValue& v) { return w.setAudioFilePositionMillisecond(Int(v)); }},
      {"che.audio.switch.recording.mic", K::kTriggerIgnored, true,
       [](W& w, const AnyValue&) { return w.switchRecordingMicSource(); }},
      {"che.audio.volume_indication", K::kValue, true,
       [](W& w, const AnyValue& v) {
         const cJSON* o = Json(v);
         // Each missing member is passed as -1, and so are both when the value is not JSON at all.
         return w.setSpeakersReportStatus(JsonIntOr(o, "interval", -1), JsonIntOr(o, "smooth", -1));
       }},
      {"che.audio.start_file_as_playout", K::kTrigger, true,
       [](W& w, const AnyValue& v) {
         const cJSON* o = Json(v);
         // The string is held in a local so that the pointer from c_str() stays valid for the
         // whole call below.
         const std::string path = JsonStringOr(o, "filePath");
         // "loopback" is inverted on its way to the third argument: leaving it out passes true,
         // and "loopback": true passes false. "cycle" defaults to one.
         return w.startPlayoutFarendAudioFile(path.c_str(), JsonIntOr(o, "cycle", 1),
                                              !JsonBoolOr(o, "loopback", false),
                                              JsonBoolOr(o, "replace", false));
       }},
      {"che.audio.start_file_as_record", K::kTrigger, true,
       [](W& w, const AnyValue& v) {
         const cJSON* o = Json(v);
         const std::string path = JsonStringOr(o, "file");
         // Without a "loop" member the argument is 1; an absent "file" arrives as an empty path.
         return w.startPlayoutNearendAudioFile(path.c_str(), JsonIntOr(o, "loop", 1));
       }},
      {"che.audio.set_capture_raw_audio_format", K::kTrigger, true,
       [](W& w, const AnyValue& v) {
         const cJSON* o = Json(v);
         // The format goes first and its error is returned as it is; the interval is touched only
         // after the format was accepted. A missing rate is passed as -1, a missing channel count
         // as 1 and a missing mode as 0.
         const int r = w.setCaptureRawDataFormat(JsonIntOr(o, "sampleRate", -1),
                                                 JsonIntOr(o, "channelCnt", 1), JsonIntOr(o, "mode", 0));
         // "samplesPerCall" ends in the same method as the separate interval key, so whichever of
         // the two is written later holds.
         return r == 0 ? w.setCaptureRawDataInterval(JsonIntOr(o, "samplesPerCall", -1)) : r;
       }},
      {"che.audio.set_render_raw_audio_format", K::kTrigger, true,
       [](W& w, const AnyValue& v) {
         const cJSON* o = Json(v);
         // Same order as for capture: a refused format leaves the render interval as it was.
         const int r = w.setRenderRawDataFormat(JsonIntOr(o, "sampleRate", -1),
                                                JsonIntOr(o, "channelCnt", 1), JsonIntOr(o, "mode", 0));
         return r == 0 ? w.setRenderRawDataInterval(JsonIntOr(o, "samplesPerCall", -1)) : r;
       }},
      {"che.audio.set_mixed_raw_audio_format", K::kTrigger, true,
       [](W& w, const AnyValue& v) {
         const cJSON* o = Json(v);
         // Here rate and interval go in one call, so there is no half-applied state between two
         // steps.
         return w.setMixedRawDataFormat(JsonIntOr(o, "sampleRate", -1),
                                        JsonIntOr(o, "samplesPerCall", -1));
       }},
      {"che.audio.network_jitter", K::kTrigger, false,
       [](W& w, const AnyValue& v) {
         const cJSON* o = Json(v);
         int audio = 0, video = 0;
         // The uid is fetched raw, not through JsonInt, because it is unsigned: 3000000000 is a
         // valid uid but lies above the largest int.
         const cJSON* uid = cJSON_GetObjectItemCaseSensitive(o, "uid");
         const cJSON* received = cJSON_GetObjectItemCaseSensitive(o, "videoReceived");
         // Unlike the entries above, this one has no defaults: the four members must all be
         // present and of the right type, or nothing is passed on. The uid has to lie within 0 to
         // 4294967295, which also makes the cast below defined.
         if (!JsonInt(o, "audioJitter", &audio) || !JsonInt(o, "videoJitter", &video) ||
             !cJSON_IsNumber(uid) || !(uid->valuedouble >= 0 && uid->valuedouble <= 4294967295.0) ||
             !cJSON_IsBool(received)) {
           return -22;
         }
         return w.setExternalJitterInfo(static_cast<unsigned>(uid->valuedouble), audio, video,
                                        cJSON_IsTrue(received));
       }},
  };
  return table;
}

// Filters a value by the entry's kind and then runs the entry. Only kTrigger is filtered; the
// other kinds receive the value whatever it is.
int RunObserver(const ObserverEntry& entry, AudioEngineWrapper& w, const AnyValue& v) {
  // Writing false to a plain trigger must not fire it: false on "che.audio.restart" gives -22 and
  // no restart. Entries for which false is a real setting, such as the pause key, are
  // kTriggerPassed and skip this test.
  if (entry.kind == ObserverEntry::Kind::kTrigger && v.type == AnyValue::BOOL && !v.value.boolValue) {
    return -22;
  }
  // A JSON trigger with no tree has nothing to act on. Without this test the start entries would
  // run on their fallbacks, for example with an empty file path.
  if (entry.kind == ObserverEntry::Kind::kTrigger && v.type == AnyValue::JSON && v.value.jsonValue == nullptr) {
    return -22;
  }
  return entry.run(w, v);
}

// Connects the whole table and then the two volume getters. init calls it once per wrapper, so the
// connections outlast a terminate and a later init; the destructor removes them.
void AudioEngineWrapper::connectObservers() {
  // The lambdas share ownership of the gate, so a late call can still lock it and see it shut
  // after the wrapper is gone. |this| may be used only once the gate has let the call in.
  std::shared_ptr<ObserverGate> gate = gate_;
  for (const ObserverEntry& e : AudioObserverTable()) {
    // The connector knows two kinds, so the three trigger kinds become one here. The difference
    // between them is kept in the entry and applied by RunObserver.
    const CheKind kind = e.kind == ObserverEntry::Kind::kValue ? CheKind::kObserver : CheKind::kTrigger;
    // The address of the table entry is captured, not of the loop variable's copy; it stays valid
    // because the table is static and constant.
    const ObserverEntry* entry = &e;
    connector_->connect(
        this, e.key, kind,
        [this, gate, entry](const AnyValue& v) {
          // A call that arrives after the gate is shut reports 0, so the writer of the key sees no
          // error while the wrapper goes away.
          return ThroughGate(*gate, 0, [&] { return RunObserver(*entry, *this, v); });
        },
        e.deliverAtConnection);
  }
  // A read of a device volume is the device's own: the key keeps only the
  // value last written (-1 before any), and the device may have been moved
  // since (by the system, or by the analog gain control).
  const struct {
    const char* key;
    int (AudioEngineWrapper::*read)(int&);
  } kVolumes[] = {{"che.audio.input.volume", &AudioEngineWrapper::getMicrophoneDeviceVolume},
                  {"che.audio.output.volume", &AudioEngineWrapper::getSpeakerDeviceVolume}};
  for (const auto& v : kVolumes) {
    // The member pointer is copied because |v| refers into a local array that ends with this
    // method, while the getter stays connected.
    auto read = v.read;
    connector_->connectGetter(v.key, CheKind::kObserver, [this, gate, read](int& volume) {
      // A shut gate gives -1 here and not 0, since |volume| was not filled and must not be taken
      // for a reading.
      return ThroughGate(*gate, -1, [&] { return (this->*read)(volume); });
    });
  }
}

// Without an engine this reports 0, whereas setRecapStatus below reports -1 in the same state.
int AudioEngineWrapper::startRecapPlaying() { return base_ ? base_->StartRecapPlaying() : 0; }

// Zero is accepted and passed on like a positive value; a negative one is refused before the
// engine is asked.
int AudioEngineWrapper::setRecapStatus(int status) {
  if (status < 0) return -1;
  return base_ ? base_->SetRecapFunctionEnable(status) : -1;
}

int AudioEngineWrapper::bweStatus(bool on) { return base_ ? base_->SetBweEnable(on) : 0; }

// Shared by three keys of the observer table, which pass 1, 2 and 3. Another number would land in
// the default branch and act as 3.
int AudioEngineWrapper::processingSwitch(int which, bool on) {
  if (apm_ == nullptr) return -1;
  switch (which) {
    case 1:
      return apm_->SetNearendTransSuppStatus(on);
    case 2:
      return apm_->SetNearendIntelligibilityStatus(on);
    default:
      return apm_->SetDownlinkCompressionStatus(on);
  }
}

// Reports success even without an engine, in which case nothing but the trace line happens.
int AudioEngineWrapper::setMuteOutput(bool mute) {
  if (base_) base_->SetMuteOutput(mute);
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "setMuteOutput, muted: %s",
             mute ? "true" : "false");
  return 0;
}

// Derives the application mode from the engine mode and the keys, stores it and tells the
// observer. Engine mode 0 gives 0 or 1, mode 1 gives 4, 5 or 6, mode 2 gives 2 or 3, mode 3 gives
// 7. The codec, packing and DTX methods read the stored result, so this must run before them when
// an input changes.
int AudioEngineWrapper::setAppModeForEngine() {
  const int engine = engineMode();
  const bool alternative = readBool("che.audio.alternative.mode", false);
  const bool audience = readBool("che.audienceMode", false);
  const bool solo = collection_ != nullptr && collection_->engine_mode2();
  int mode = 0;
  switch (engine) {
    case 0:
      mode = alternative ? 1 : 0;
      break;
    case 1: {
      // Audience wins over the alternative mode: with both on, the result is 6 and not 5.
      mode = audience ? 6 : alternative ? 5 : 4;
      const bool overrideApm = readBool("che.audio.override_apm", false);
      // The three processing keys are turned on only when solo, audience, the disable key and the
      // override are all off.
      if (!solo && !audience && !readBool("che.audio.disable.builtin.apm", false) && !overrideApm) {
        write("che.audio.enable.aec", true);
        write("che.audio.agcOn", true);
        write("che.audio.enable.ns", true);
      } else if (!overrideApm) {
        // Reached when the override is off but one of the other conditions holds, so processing is
        // turned off. With the override on neither branch runs, and values set by hand survive.
        write("che.audio.enable.aec", false);
        write("che.audio.agcOn", false);
        write("che.audio.enable.ns", false);
      }
      // Written whatever the branch above did. prepareCall saves the earlier value first, and
      // restoreProfile puts it back.
      write("che.audio.enable.howling_control", false);
      break;
    }
    case 2:
      mode = alternative ? 3 : 2;
      break;
    case 3:
      mode = 7;
      write("che.audio.AESforSpeaker", false);
      write("che.audio.enable.howling_control", false);
      break;
    default:
      mode = 0;
  }
  // From here on appMode() returns the new value. Without a collection the mode is lost and
  // appMode() stays 0.
  if (collection_ != nullptr) collection_->set_audio_application_mode(mode);
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
             "Set Application Mode in RTC Engine to No. %d", mode);
  // Engine mode 3 and unknown modes keep -1 and send no event.
  int event = -1;
  if (engine == 2) event = 24;
  if (engine == 0) event = 23;
  // Solo is tested before audience here, although it has no part in choosing |mode|: a solo
  // audience member gets mode 6 and event 20.
  if (engine == 1) event = solo ? 20 : audience ? 22 : 21;
  if (event >= 0) OnEvent(event, 0);
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
             "Set Application Mode details solo %d, extend %d, audience %d, br %d, streamType %d",
             solo ? 1 : 0, alternative ? 1 : 0, audience ? 1 : 0,
             readInt("che.audio.codec.bitrate", 0), readBool("che.audio.stream_music", false) ? 1 : 0);
  return 0;
}

// Walks the codec table until GetCodec fails and returns the row's position, or -1. The position
// is what setCodec, the pin and codecIndex_ work with; it is not the payload type.
int AudioEngineWrapper::findCodecByName(const char* name) {
  if (name == nullptr || *name == '\0' || codec_ == nullptr) return -1;
  TavixRTC::CodecInst record{};
  for (int i = 0; codec_->GetCodec(i, record) == 0; ++i) {
    // The bound covers a name that fills the whole array without a terminator. Shorter names must
    // still match in full, because the terminator is compared as well: "OPUS" does not match
    // "OPUSSWB".
    if (strncmp(record.plname, name, sizeof record.plname) == 0) return i;
  }
  return -1;
}

// An unknown or empty name returns -1 and leaves the codec in use unchanged.
int AudioEngineWrapper::setCodecByName(const char* name) {
  const int index = findCodecByName(name);
  return index < 0 ? -1 : setCodec(index);
}

// Chooses a codec row and makes it the send codec. |index| is a request, taken as given only for
// an OPUS row, or for "ZUBE" outside music use; otherwise the pin decides, and without a pin the
// policy by application mode. The choice is made under policyMutex_ and the engine is called after
// it is released. A bypassed call returns 0 and changes nothing.
int AudioEngineWrapper::setCodec(int index) {
  if (codec_ == nullptr) return -1;
  const bool dovn = readBool("che.dovn_mode", false);
  // Looked up before the lock: each lookup is a voice engine call.
  const int zube = findCodecByName("ZUBE");
  // A row missing from the table is -1 here, which is why the comparison below first asks for
  // index >= 0.
  const int opus[3] = {findCodecByName("OPUS"), findCodecByName("OPUSSWB"), findCodecByName("OPUSFB")};
  const int engine = engineMode();
  const int mode = appMode();
  int chosen = -1;
  bool usePolicy = false;
  {
    std::lock_guard<std::mutex> l(policyMutex_);
    // A switch made by SendPacket holds until SendPacket clears the time again. SendPacket
    // therefore stamps the time after its own codec call and clears it before the call that goes
    // back.
    if (dovn && codecSwitchTimeMs_ >= 0) {
      Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
                 "bypass setCodec, due to last policy is still effective");
      return 0;
    }
    // Once an OPUS row or a pin has been taken, later requests are dropped, until specifyCodec or
    // restoreProfile clears the flag.
    if (codecOverride_) {
      Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
                 "bypass setCodec, override state is in force");
      return 0;
    }
    // The second test matters when the table has no "ZUBE" row: |zube| is then -1, and a request
    // of -1 would otherwise count as a request for it.
    if (index != zube || index < 0) {
      if (index >= 0 && (index == opus[0] || index == opus[1] || index == opus[2])) {
        // Set together with the choice, so that the next routine call, such as the bit-rate key's,
        // cannot replace OPUS.
        codecOverride_ = true;
        Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
                   "enforced setCodec, OPUS is selected");
        chosen = index;
      } else if (pinnedIndex_ >= 0) {
        // Only a resolved pin is honoured; another index asked for (the
        // bit-rate key's -1, a restart's 0) is never taken as one.
        codecOverride_ = true;
        Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
                   "enforced setCodec, set by specifyCodec");
        // The row asked for is dropped in favour of the pin. After restoreProfile clears the
        // override, the next such call comes here again, because the pin itself was kept.
        chosen = pinnedIndex_;
      } else {
        usePolicy = true;
      }
    } else if (engine != 1 && mode != 1) {
      // Outside engine mode 1 and application mode 1 a request for "ZUBE" is honoured as it is,
      // without looking at the pin.
      chosen = index;
    } else {
      Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
                 "use default codec, ZUBE is not suitable in music application");
      usePolicy = true;
    }
  }
  if (usePolicy) {
    // This stays the choice for a mode the switch does not list, for instance 7, unless the
    // network test in the default branch replaces it.
    const char* name = "QELT";
    switch (mode) {
      case 0:
      case 5:
        name = "QELT";
        break;
      case 1:
        name = "HWAAC";
        break;
      case 2:
        name = "SILKWB";
        break;
      case 3:
        name = "ZUBE";
        break;
      case 4:
      case 6: {
        // An unset rate reads as 0 and so falls on the low side. In stereo the limit is 64000, in
        // mono 48000: mono at 47999 gives "HEAAC", and mono at 48000 gives "AACLC" or "HWAAC" by
        // the full-band key.
        const int rate = readInt("che.audio.codec.bitrate", 0);
        if (readBool("che.audio.stereo.codec", false)) {
          name = rate < 64000 ? "HEAAC_2ch" : "AACLC_2ch";
        } else if (rate < 48000) {
          name = "HEAAC";
        } else {
          name = readBool("che.audio.fullband.codec", false) ? "AACLC" : "HWAAC";
        }
        break;
      }
      default:
        // For application modes not listed above, network type 3 picks "ZUBE" at once.
        if (dovn && gLocalNetworkType.load() == 3) {
          name = "ZUBE";
          // Recorded so that SendPacket does not see a change to type 3 and start the switch a
          // second time.
          lastNetworkType_ = 3;
        }
    }
    chosen = findCodecByName(name);
    // If the policy's name is not in the table, the row asked for is used after all. That may
    // still be -1, which the next test turns into an error.
    if (chosen < 0) chosen = index;
  }
  TavixRTC::CodecInst record{};
  // Nothing has been stored yet, so an unknown row leaves the earlier codec in force.
  if (chosen < 0 || codec_->GetCodec(chosen, record) != 0) {
    Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVoice, -1, "SetCodec error : index %d not found",
               chosen);
    return -1;
  }
  {
    std::lock_guard<std::mutex> l(policyMutex_);
    // Stored before the engine is asked, because startCall reads codecIndex() and sets the send
    // codec from it again. The choice thus carries over to the next call.
    codecIndex_ = chosen;
  }
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "SetCodec by type : No. %d",
             record.pltype);
  if (codec_->SetSendCodec(record) != 0) {
    // The encoder library cannot make every row (HE-AAC has no encoder
    // here): the plain AAC row of the same channels goes out instead.
    const char* fallback = strcmp(record.plname, "HEAAC") == 0       ? "HWAAC"
                           : strcmp(record.plname, "HEAAC_2ch") == 0 ? "AACLC_2ch"
                                                                      : nullptr;
    // A row with no substitute gives -1 and skips the block below; the method still returns 0,
    // with the chosen index recorded.
    const int alt = fallback ? findCodecByName(fallback) : -1;
    TavixRTC::CodecInst altRecord{};
    // The tests run in this order because each needs the one before it: the row must exist, then
    // be read, then be accepted by the engine.
    if (alt >= 0 && codec_->GetCodec(alt, altRecord) == 0 && codec_->SetSendCodec(altRecord) == 0) {
      Trace::Add(TavixRTC::kTraceWarning, TavixRTC::kTraceVoice, -1,
                 "SetCodec %s cannot be sent, %s instead", record.plname, fallback);
      std::lock_guard<std::mutex> l(policyMutex_);
      // The index follows the row that was really sent, so that startCall does not begin with the
      // refused one.
      codecIndex_ = alt;
    }
  }
  return 0;
}

// Pins a codec by name, or drops the pin when the name is null or empty. While a pin is set,
// setCodec uses it for requests that would otherwise go to the policy through an ordinary index.
int AudioEngineWrapper::specifyCodec(const char* name) {
  if (name != nullptr && *name != '\0') {
    Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "SetCodec is specified to be %s",
               name);
    const int index = findCodecByName(name);
    // An unknown name changes nothing: an earlier pin and its override stay in force.
    if (index < 0) return -1;
    {
      // The lock ends before setCodec is called, since setCodec takes the same non-recursive
      // mutex.
      std::lock_guard<std::mutex> l(policyMutex_);
      pinnedIndex_ = index;
      // A new pin replaces the one in force.
      codecOverride_ = false;
    }
    // If a switch by SendPacket is in force this call is bypassed with 0, but the pin is kept and
    // applies to the next request that gets through.
    return setCodec(index);
  }
  {
    std::lock_guard<std::mutex> l(policyMutex_);
    pinnedIndex_ = -1;
    // Must be cleared before the call below, which would otherwise be dropped as overridden.
    codecOverride_ = false;
  }
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "SetCodec is not specified any more");
  // With the pin gone, "QELT" leads to the policy, which may choose another codec for the current
  // mode.
  return setCodecByName("QELT");
}

int AudioEngineWrapper::numOfCodecs() { return codec_ ? codec_->NumOfCodecs() : -1; }

// Writes one line of text on a codec row into the caller's buffer. Text that is too long is cut
// but still terminated: a |length| of 10 leaves room for nine characters.
int AudioEngineWrapper::getCodecInfo(int index, char* buffer, int length) {
  if (codec_ == nullptr || buffer == nullptr || length <= 0) return -1;
  TavixRTC::CodecInst record{};
  if (codec_->GetCodec(index, record) != 0) return -1;
  // One byte longer than the field and zeroed, so that a name filling the field completely is
  // still terminated for the format below.
  char name[sizeof record.plname + 1] = {0};
  memcpy(name, record.plname, sizeof record.plname);
  snprintf(buffer, static_cast<size_t>(length), "%s Freq:%d Rate:%d", name, record.plfreq, record.rate);
  return 0;
}

// Sets how many frames go into a packet and their interleave. A value out of range, such as the -1
// the observer table passes, keeps the current one. Some application modes and the network policy
// replace what was asked for.
int AudioEngineWrapper::setMultiFrameInterleave(int frames, int interleave) {
  if (base_ == nullptr) return -1;
  const int mode = appMode();
  const bool dovn = readBool("che.dovn_mode", false);
  {
    std::lock_guard<std::mutex> l(policyMutex_);
    // Application mode 3 fixes the packing at three frames, whatever the arguments; the branch
    // after it fixes one frame.
    if (mode == 3) {
      frames = 3;
      interleave = 0;
    } else if (mode == 1 || mode == 4 || mode == 5 || mode == 6 || engineMode() == 1) {
      frames = 1;
      interleave = 0;
    } else if (dovn && gLocalNetworkType.load() == 3) {
      // Marks network type 3 as seen, as setCodec does, so that SendPacket does not repeat the
      // switch.
      lastNetworkType_ = 3;
      frames = 8;
      interleave = 0;
    } else if (dovn && codecSwitchTimeMs_ >= 0) {
      // While a switch is in force the request is dropped and reported as success; the stored
      // packing stays as it is.
      return 0;
    } else {
      // Out-of-range arguments take the stored values before the pair is compared. With 3 and 0
      // stored, a call with (-1, 2) gives 3 and 2, while (-1, 3) is refused because the frames
      // must exceed the interleave.
      if (frames < 1 || frames > 15) frames = framesPerPacket_;
      if (interleave < 0 || interleave > 7) interleave = interleave_;
      if (frames <= interleave) return -1;
    }
    // Stored as a pair under the lock, so a reader never sees a new frame count with an old
    // interleave. The engine is called after the lock is released.
    framesPerPacket_ = frames;
    interleave_ = interleave;
  }
  return base_->SetMultiFrameInterleave(frames, interleave);
}

int AudioEngineWrapper::setREDStatus(bool on) {
  // Kept even without an engine, because startCall applies it again.
  red_ = on;
  return codec_ ? codec_->SetREDStatus(on) : -1;
}

// Sets discontinuous transmission in the engine. Application modes 1, 4, 5 and 6 force it to 0,
// mode 3 forces 2, and engine mode 1 forces 0 for the rest; only otherwise does the request count.
int AudioEngineWrapper::setDTXStatus(DTX_MODE requested) {
  const int app = appMode();
  int mode = static_cast<int>(requested);
  if (app == 1 || app == 4 || app == 5 || app == 6) {
    mode = 0;
  } else if (app == 3) {
    mode = 2;
  } else if (engineMode() == 1) {
    mode = 0;
  }
  if (base_ == nullptr || codec_ == nullptr) return -1;
  // Tested after the forced values, so a request of 1 passes as 0 in application mode 4 but is
  // refused in application mode 0 outside engine mode 1.
  if (mode != 0 && mode != 2) {
    Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVoice, -1, "Setting invalid dtx mode: %d", mode);
    return -1;
  }
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "Setting dtx mode to %d", mode);
  // The three calls all run before a result is looked at, so a failure in one does not keep the
  // others from being tried. Voice detection is on for mode 2 and off for mode 0.
  const int a = codec_->SetVADStatus(mode != 0, TavixRTC::kVadAggressiveMid, mode == 0);
  const int b = base_->SetDtxMode(mode);
  const int c = codec_->SetDtxMode(mode);
  // Each failure counts on its own (a -1 and a 1 must not cancel).
  if (a != 0) return a;
  if (b != 0) return b;
  if (c != 0) return c;
  std::lock_guard<std::mutex> l(policyMutex_);
  // Recorded only after the three calls succeeded. SendPacket shapes its packets by this value, so
  // after a failure it goes on with the earlier mode.
  dtxMode_ = mode;
  return 0;
}

// Changes between the two server modes by writing their keys; a call in progress is taken down and
// started again around them. Outside a call the keys are all that changes.
int AudioEngineWrapper::switchServerMode(bool mosaic) {
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "%s : mosaic=%d", "switchServerMode",
             mosaic ? 1 : 0);
  // receiveNetPacket reads this key for every packet, and it is the opposite of |mosaic|.
  write("che.audio.use_raw_stream", !mosaic);
  write("che.audio.external_device", mosaic);
  if (calling_ && base_ != nullptr) {
    // The call is stopped before the engine is terminated, and the engine initialised again before
    // the call starts; startCall refuses to run while a call is marked as active.
    stopCall();
    base_->Terminate();
    base_->Init(readBool("che.audio.use.dualmic", false));
    if (mosaic) {
      const int rate = readInt("che.audio.audioSampleRate", 0);
      // A rate of 48000 gives "AACLC", 32000 gives "HWAAC", and any other rate, an unset one
      // included, gives "ZUBE".
      const int index = findCodecByName(rate == 48000 ? "AACLC" : rate == 32000 ? "HWAAC" : "ZUBE");
      std::lock_guard<std::mutex> l(policyMutex_);
      // Written directly, past the pin and the policy of setCodec; startCall below then sends this
      // row. If the name is not in the table the earlier index stays.
      if (index >= 0) codecIndex_ = index;
    }
    startCall();
  }
  return 0;
}

// The key is read with the opposite of |on| as fallback, so an absent key counts as different and
// is written too. The keys are written even when there is no hardware interface and the result is
// -1.
int AudioEngineWrapper::setAudioExternalDevice(bool on) {
  if (on) write("che.audio.audioSampleRate", 32000);
  // This is the key's own observer: writing the value it already holds
  // would run it again without end.
  if (readBool("che.audio.external_device", !on) != on) write("che.audio.external_device", on);
  return hardware_ ? hardware_->SetAudioExternalDevice(on) : -1;
}

// Stops or restarts the call for the disable key. The flag remembers that the key did the
// stopping, so enabling audio does not start a call that was ended, or not yet begun, by other
// means.
int AudioEngineWrapper::disableAudio(bool disable) {
  if (disable && calling_ && !audioStoppedByParameter_) {
    audioStoppedByParameter_ = true;
    return stopCall();
  }
  if (!disable && !calling_ && audioStoppedByParameter_) {
    write("che.audio.mute.speakerphone", true);
    // Cleared before the start, so a second enable does not try again even if startCall fails.
    audioStoppedByParameter_ = false;
    return startCall();
  }
  return 0;
}

// AEC_TYPE_5 stands for off here. The type is stored first, so it is kept even when there is no
// processing interface to apply it to.
int AudioEngineWrapper::setAecType(AEC_TYPE type) {
  aecType_ = type;
  if (apm_ == nullptr) return 0;
  if (type == AEC_TYPE_5) {
    apm_->SetEcStatus(false, 0);
  } else {
    apm_->SetEcStatus(true, type);
  }
  return 0;
}

// The wish is stored even when -1 is returned outside a call. prepareCall sets the flag back to
// true, so a value stored before it does not survive.
int AudioEngineWrapper::setAgcStatus(bool on) {
  agcOn_ = on;
  if (!calling_ || apm_ == nullptr) return -1;
  apm_->SetNearendAgcStatus(on, 1);
  return 0;
}

int AudioEngineWrapper::setNsStatus(bool on) {
  nsOn_ = on;
  if (!calling_ || apm_ == nullptr) return -1;
  apm_->SetNearendNsStatus(on, 0, 0);
  return 0;
}

int AudioEngineWrapper::setBssStatus(bool on) {
  // Stored already combined with the video state: switching video on later does not bring this
  // back, and the key has to be written again.
  bssOn_ = on && videoEnabled_;
  if (!calling_ || apm_ == nullptr) return -1;
  apm_->SetNearendBssStatus(bssOn_);
  return 0;
}

int AudioEngineWrapper::setMusicDetect(bool on) {
  musicDetection_ = on;
  return apm_ ? apm_->EnableNearEndMusicDetection(on) : -1;
}

// The stored wish is also what setMuteStatus restores when the microphone is unmuted.
int AudioEngineWrapper::setExceptionDetection(bool on) {
  exceptionDetection_ = on;
  return apm_ ? apm_->EnableNearEndExceptionDetection(on) : -1;
}

int AudioEngineWrapper::setMuteStatus(bool mute) {
  // Detection pauses while muted and returns to the stored wish, not simply to on: if it was off
  // before the mute, it stays off after it.
  if (apm_) apm_->EnableNearEndExceptionDetection(mute ? false : exceptionDetection_.load());
  if (base_) base_->setMuteStatus(mute);
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "setMuteStatus, muted: %s",
             mute ? "On" : "Off");
  return 0;
}

// Switches one processing module by number: 1 echo control, 2 gain control, 3 noise suppression.
// Unlike setAgcStatus and setNsStatus it does not need a call in progress. An unknown number
// changes nothing, and still logs and returns 0.
int AudioEngineWrapper::enableAPMmodules(int module, bool on) {
  if (apm_ == nullptr) return -1;
  const int device = readInt("che.audio.magicId", 0);
  const int offset = readInt("che.audio.aec_delay_offset", 0);
  const bool hw = readBool("che.audio.hwAPM", false);
  switch (module) {
    case 1:
      if (on) {
        aecOn_ = true;
        // The canceller is switched on before the offsets and metrics are set up; switching off
        // goes through AEC_TYPE_5 in the same method.
        setAecType(AEC_TYPE_3);
        applyProfiledDelayOffset(device);
        apm_->SetEcMetricsStatus(true);
        apm_->SetDelayOffsetMs(offset);
        apm_->EnableAutoDelayOffset(true);
        apm_->SetAECSpecialConfig(device, hw ? 1 : 0, offset);
      } else {
        aecOn_ = false;
        setAecType(AEC_TYPE_5);
      }
      break;
    case 2:
      if (on) {
        agcOn_ = true;
        TavixRTC::AgcConfig config;
        config.targetLeveldBOv = 3;
        config.digitalCompressionGaindB = 9;
        config.limiterEnable = true;
        // The configuration is handed over before the gain control is switched on, so it starts
        // with these levels.
        apm_->SetNearendAgcConfig(config);
        apm_->SetNearendAgcStatus(true, 3);
      } else {
        agcOn_ = false;
        apm_->SetNearendAgcStatus(false, 3);
      }
      break;
    case 3:
      nsOn_ = on;
      apm_->SetNearendNsStatus(on, 5, device);
      break;
    default:
      break;
  }
  Trace::Add(TavixRTC::kTraceWarning, TavixRTC::kTraceVoice, -1, "APM is overrided, aec %d, ns %d, agc %d",
             aecOn_ ? 1 : 0, nsOn_ ? 1 : 0, agcOn_ ? 1 : 0);
  return 0;
}

}  // namespace media
}  // namespace tavix
