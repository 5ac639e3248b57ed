/*
 * Answers parameter queries by asking the audio and video engines and printing the results as
 * JSON, applies video settings given as JSON, and keeps the process's device profile document.
 * getParameter() answers one key through answerFor(), while getParameters() works through a
 * request list and collects into result_, which lives as long as the helper. Both use the same
 * device builders, which return a new cJSON node or null on failure. The profile functions are
 * separate: they share one document under one mutex and touch no engine.
 */
#include "chat_engine/parameter_helper.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "chat_engine/parameters/parameter_collection.h"
#include "system_wrappers/interface/jtag.h"
#include "system_wrappers/interface/trace.h"

namespace tavix {
namespace media {
namespace {

// Size of every device name and id buffer here. The audio calls are not told this size, so it must
// not shrink below what they may write.
constexpr int kNameBytes = 512;

void TraceInfo(const char* format, const char* a, const char* b = "") {
  TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceUtility, -1, format, a, b);
}

// A buffer the device layer filled must hold its end.
bool Ended(const char* text) { return std::memchr(text, '\0', kNameBytes) != nullptr; }

// Element 0 of a JSON array text as an index 0..INT_MAX; false otherwise.
bool IndexArgument(const char* args, int* index) {
  if (args == nullptr) return false;
  cJSON* array = cJSON_Parse(args);
  const cJSON* first = cJSON_IsArray(array) ? cJSON_GetArrayItem(array, 0) : nullptr;
  bool ok = false;
  // The range is tested on the double, because converting an out-of-range double to int is
  // undefined. "[2]" gives 2 and "[2.7]" also gives 2, while "[-1]", a bare "2" and unparsable
  // text all fail.
  if (cJSON_IsNumber(first) && first->valuedouble >= 0 && first->valuedouble <= INT_MAX) {
    *index = static_cast<int>(first->valuedouble);
    ok = true;
  }
  cJSON_Delete(array);
  return ok;
}

// Copies the text cJSON allocated into a string and frees the original, so callers have nothing to
// release. A null node gives empty text.
std::string Print(const cJSON* node) {
  char* text = node != nullptr ? cJSON_PrintUnformatted(node) : nullptr;
  std::string out = text != nullptr ? text : "";
  cJSON_free(text);
  return out;
}

bool IntMember(const cJSON* object, const char* name, int* value) {
  // cJSON accepts a null object here and finds nothing, so callers may pass the result of a failed
  // lookup directly. On failure |value| keeps what it held.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!cJSON_IsNumber(item) || item->valuedouble < INT_MIN || item->valuedouble > INT_MAX)
    return false;
  *value = static_cast<int>(item->valuedouble);
  return true;
}

// A 16-bit size 1..65535; anything else skips its step.
bool SizeMember(const cJSON* object, const char* name, unsigned short* value) {
  int v = 0;
  if (!IntMember(object, name, &v) || v < 1 || v > 65535) return false;
  *value = static_cast<unsigned short>(v);
  return true;
}

}  // namespace

// Either pointer may be null, since each use tests it first. The destructor frees the result_
// object made here and leaves the engine and the collection alone.
ChatEngineParameterHelper::ChatEngineParameterHelper(IChatEngine* chat,
                                                     CheParameterCollection* collection)
    : chat_(chat), collection_(collection), result_(cJSON_CreateObject()) {}

ChatEngineParameterHelper::~ChatEngineParameterHelper() { cJSON_Delete(result_); }

// The typed setters store nothing and answer -22 for every key.
int ChatEngineParameterHelper::setBoolParameter(const char*, bool) { return -22; }
int ChatEngineParameterHelper::setIntParameter(const char*, int) { return -22; }
int ChatEngineParameterHelper::setNumberParameter(const char*, double) { return -22; }
int ChatEngineParameterHelper::setStringParameter(const char*, const char*) { return -22; }
int ChatEngineParameterHelper::setObjectParameter(const char*, const char*) { return -22; }

int ChatEngineParameterHelper::applyMediaEngineMode(const char* json) {
  TraceInfo("ChatEngineParameterHelper::applyMediaEngineMode: %s", json ? json : "");
  return -22;
}

// Returns a new array that the caller must attach or delete, or null when there is no audio
// engine, the index is negative, the query fails, or a buffer lacks its terminating zero.
cJSON* ChatEngineParameterHelper::audioDeviceEntry(int index, bool playout) {
  IAudioEngine* audio = chat_ ? chat_->getAudioEngine() : nullptr;
  if (audio == nullptr || index < 0) return nullptr;
  char first[kNameBytes] = {0};
  char second[kNameBytes] = {0};
  const int r = playout ? audio->getPlayoutDeviceName(index, first, second)
                        : audio->getRecordingDeviceName(index, first, second);
  if (r != 0 || !Ended(first) || !Ended(second)) return nullptr;
  cJSON* entry = cJSON_CreateArray();
  cJSON_AddItemToArray(entry, cJSON_CreateNumber(index));
  // The second buffer goes in before the first, so device 1 reads as [1, second, first].
  cJSON_AddItemToArray(entry, cJSON_CreateString(second));
  cJSON_AddItemToArray(entry, cJSON_CreateString(first));
  return entry;
}

cJSON* ChatEngineParameterHelper::audioDeviceList(bool playout) {
  IAudioEngine* audio = chat_ ? chat_->getAudioEngine() : nullptr;
  if (audio == nullptr) return nullptr;
  int count = 0;
  if ((playout ? audio->getNumOfPlayoutDevices(count) : audio->getNumOfRecordingDevices(count)) != 0)
    return nullptr;
  // From here on the result is a list even when it is empty; null is kept for a missing engine or
  // a failed count.
  cJSON* list = cJSON_CreateArray();
  for (int i = 0; i < count; ++i) {
    // A device that cannot be read is left out. Entries carry their own index, so with three
    // devices and device 1 failing the list holds entries 0 and 2.
    if (cJSON* entry = audioDeviceEntry(i, playout)) cJSON_AddItemToArray(list, entry);
  }
  return list;
}

cJSON* ChatEngineParameterHelper::cameraEntry(int index) {
  IVideoEngine* video = chat_ ? chat_->getVideoEngine() : nullptr;
  if (video == nullptr || index < 0) return nullptr;
  char name[kNameBytes] = {0};
  char id[kNameBytes] = {0};
  if (video->getCaptureDevice(index, name, kNameBytes, id, kNameBytes) != 0 || !Ended(name) ||
      !Ended(id)) {
    return nullptr;
  }
  cJSON* entry = cJSON_CreateArray();
  cJSON_AddItemToArray(entry, cJSON_CreateNumber(index));
  // The id precedes the name in the entry, although getCaptureDevice() takes the name buffer
  // first.
  cJSON_AddItemToArray(entry, cJSON_CreateString(id));
  cJSON_AddItemToArray(entry, cJSON_CreateString(name));
  return entry;
}

cJSON* ChatEngineParameterHelper::cameraList() {
  IVideoEngine* video = chat_ ? chat_->getVideoEngine() : nullptr;
  if (video == nullptr) return nullptr;
  // Has to come before the count, so that the count and the indices below refer to the refreshed
  // set of cameras. The camera count query in answerFor() does not do this refresh.
  video->refreshCaptureDevices();
  const int count = video->numberOfCaptureDevices();
  cJSON* list = cJSON_CreateArray();
  for (int i = 0; i < count; ++i) {
    if (cJSON* entry = cameraEntry(i)) cJSON_AddItemToArray(list, entry);
  }
  return list;
}

// Returns a new node owned by the caller. Null covers an unknown key, a bad argument, a missing
// engine and a failed query alike, and getParameter() turns all of them into -22.
cJSON* ChatEngineParameterHelper::answerFor(const std::string& key, const char* args) {
  IAudioEngine* audio = chat_ ? chat_->getAudioEngine() : nullptr;
  IVideoEngine* video = chat_ ? chat_->getVideoEngine() : nullptr;
  static const struct {
    const char* key;
    IAudioEngine::AudioQuery query;
  } kAudioValues[] = {
      {"che.audio.output.volume", IAudioEngine::kSpeakerVolume},
      {"che.audio.input.volume", IAudioEngine::kMicrophoneVolume},
      {"che.audio.get_mixing_file_length_ms", IAudioEngine::kMixingFileLengthMs},
      {"che.audio.get_mixing_file_played_ms", IAudioEngine::kMixingFilePlayedMs},
      {"che.audio.get_mixing_file_position", IAudioEngine::kMixingFilePositionMs},
      {"che.audio.get_file_as_playout_volume", IAudioEngine::kFileAsPlayoutVolume},
      {"che.audio.game_get_effects_volume", IAudioEngine::kEffectsVolumePercent},
      {"che.audio.get_record_signal_volume", IAudioEngine::kRecordSignalMultiplier},
  };
  // A key found in this table is settled here: a failed query returns null without trying the
  // branches below.
  for (const auto& v : kAudioValues) {
    if (key != v.key) continue;
    int value = 0;
    if (audio == nullptr || audio->getAudioValue(v.query, value) != 0) return nullptr;
    return cJSON_CreateNumber(value);
  }
  if (key == "che.audio.enum_playback") return audioDeviceList(true);
  if (key == "che.audio.enum_recording") return audioDeviceList(false);
  if (key == "che.audio.get_playback_device_count" || key == "che.audio.get_recording_device_count") {
    int count = 0;
    if (audio == nullptr) return nullptr;
    const bool playout = key == "che.audio.get_playback_device_count";
    if ((playout ? audio->getNumOfPlayoutDevices(count) : audio->getNumOfRecordingDevices(count)) != 0)
      return nullptr;
    return cJSON_CreateNumber(count);
  }
  if (key == "che.audio.get_playback_device" || key == "che.audio.get_recording_device") {
    const bool playout = key == "che.audio.get_playback_device";
    std::string stored;
    // A non-empty device choice stored in the collection is returned before the audio engine is
    // consulted, so it is reported even when that engine is missing. The camera id below follows
    // the same order.
    if (collection_ != nullptr &&
        collection_->GetString(playout ? "che.audio.set_playback_device"
                                       : "che.audio.set_recording_device",
                               &stored) &&
        !stored.empty()) {
      return cJSON_CreateString(stored.c_str());
    }
    if (audio == nullptr) return nullptr;
    char id[kNameBytes] = {0};
    if ((playout ? audio->getCurrentPlayoutDevice(id) : audio->getCurrentRecordingDevice(id)) != 0 ||
        !Ended(id)) {
      return nullptr;
    }
    return cJSON_CreateString(id);
  }
  if (key == "che.audio.game.sound.cancellation") {
    bool on = false;
    if (audio == nullptr || audio->queryGameSoundStatus(on) != 0) return nullptr;
    return cJSON_CreateBool(on);
  }
  if (key == "che.audio.get_playback_device_name" || key == "che.audio.get_recording_device_name") {
    int index = 0;
    if (!IndexArgument(args, &index)) return nullptr;
    return audioDeviceEntry(index, key == "che.audio.get_playback_device_name");
  }
  if (key == "che.video.local.enum_camera") return cameraList();
  if (key == "che.video.local.get_camera_count") {
    return video != nullptr ? cJSON_CreateNumber(video->numberOfCaptureDevices()) : nullptr;
  }
  if (key == "che.video.local.get_camera_id") {
    std::string stored;
    if (collection_ != nullptr && collection_->GetString("che.video.local.camera_id", &stored) &&
        !stored.empty()) {
      return cJSON_CreateString(stored.c_str());
    }
    char id[kNameBytes] = {0};
    if (video == nullptr || video->getCaptureDeviceId(id, kNameBytes) != 0 || !Ended(id))
      return nullptr;
    return cJSON_CreateString(id);
  }
  if (key == "che.video.local.get_camera_name") {
    int index = 0;
    if (!IndexArgument(args, &index)) return nullptr;
    return cameraEntry(index);
  }
  if (key == "che.video.user.params") {
    if (args == nullptr || video == nullptr) return nullptr;
    // Text that does not begin with a number reads user 0; a user id is
    // 32 bits.
    char* end = nullptr;
    const unsigned long long uid = std::strtoull(args, &end, 10);
    // On overflow strtoull gives ULLONG_MAX, so overlong numbers fail this test as well:
    // 4294967295 is accepted and 4294967296 is not. The sign is tested separately because strtoull
    // accepts a minus and wraps the value round.
    if (args[0] == '-' || uid > 0xFFFFFFFFull) return nullptr;
    const std::string params = video->getUserParams(static_cast<unsigned>(uid));
    if (params.empty()) return nullptr;
    return cJSON_CreateString(params.c_str());
  }
  if (key == "che.jtag.data") {
    const char* report = ::jtagScan();
    // A null report still counts as an answer, so the caller gets an empty JSON string and not
    // -22.
    return cJSON_CreateString(report != nullptr ? report : "");
  }
  return nullptr;
}

int ChatEngineParameterHelper::getParameter(const char* key, const char* args, std::string& out) {
  if (key == nullptr) return -22;
  cJSON* answer = answerFor(key, args);
  if (answer == nullptr) return -22;
  // |out| is written only on success. It holds JSON text, so a number reads 50 while a string
  // keeps its quotation marks.
  out = Print(answer);
  cJSON_Delete(answer);
  return 0;
}

// Works through the "audioEngine" list of |request|, whose elements are either a plain name or a
// pair such as ["playoutDeviceName", 2]. Names that are unknown or cannot be answered are left out
// without failing the call.
int ChatEngineParameterHelper::getParameters(const char* request, char* buffer, size_t* length) {
  if (request == nullptr || length == nullptr) return -1;
  cJSON* root = cJSON_Parse(request);
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "audioEngine");
  // Text that does not parse ends up here too: the lookup in a null root gives null, which is not
  // an array.
  if (!cJSON_IsArray(list)) {
    *length = 0;
    TraceInfo("%s", "getParameters(): Invalid parameters");
    cJSON_Delete(root);
    return -1;
  }
  const cJSON* first = cJSON_GetArrayItem(list, 0);
  if (cJSON_IsObject(first) && cJSON_GetObjectItemCaseSensitive(first, "video") != nullptr) {
    // Camera parameters belong to the video engine, which answers them
    // itself; there is none to ask here beyond its presence.
    const bool hasVideo = chat_ != nullptr && chat_->getVideoEngine() != nullptr;
    cJSON_Delete(root);
    return hasVideo ? 0 : -19;
  }
  IAudioEngine* audio = chat_ ? chat_->getAudioEngine() : nullptr;
  for (const cJSON* e = list->child; e != nullptr; e = e->next) {
    cJSON* value = nullptr;
    std::string name;
    if (cJSON_IsString(e)) {
      name = e->valuestring;
      int n = 0;
      // Without an audio engine plain names yield nothing, yet the call still goes on to produce
      // an answer.
      if (audio == nullptr) continue;
      if (name == "jitterBufferMaxMetric") {
        value = cJSON_CreateNumber(audio->getJitterBufferMaxMetric());
      } else if (name == "codecCount") {
        value = cJSON_CreateNumber(audio->numOfCodecs());
      } else if (name == "codecs") {
        const int count = audio->numOfCodecs();
        if (count > 0) {
          value = cJSON_CreateArray();
          for (int i = 0; i < count; ++i) {
            char codec[256] = {0};
            // Codecs that fail or come back without a terminating zero are skipped, so the list
            // may be shorter than codecCount.
            if (audio->getCodecInfo(i, codec, sizeof codec) == 0 &&
                std::memchr(codec, '\0', sizeof codec) != nullptr) {
              cJSON_AddItemToArray(value, cJSON_CreateString(codec));
            }
          }
        }
      } else if (name == "playoutDeviceCount") {
        if (audio->getNumOfPlayoutDevices(n) == 0) value = cJSON_CreateNumber(n);
      } else if (name == "recordingDeviceCount") {
        if (audio->getNumOfRecordingDevices(n) == 0) value = cJSON_CreateNumber(n);
      } else if (name == "playoutDevices") {
        value = audioDeviceList(true);
      } else if (name == "recordingDevices") {
        value = audioDeviceList(false);
      }
    } else if (cJSON_IsArray(e)) {
      const cJSON* what = cJSON_GetArrayItem(e, 0);
      const cJSON* index = cJSON_GetArrayItem(e, 1);
      // Checked before the cast to int below, for the same reason as in IndexArgument().
      if (cJSON_IsString(what) && cJSON_IsNumber(index) && index->valuedouble >= 0 &&
          index->valuedouble <= INT_MAX) {
        name = what->valuestring;
        if (name == "playoutDeviceName" || name == "recordingDeviceName")
          value = audioDeviceEntry(static_cast<int>(index->valuedouble), name == "playoutDeviceName");
      }
    }
    // result_ takes ownership of the node here, so it must not be deleted in this loop.
    if (value != nullptr) cJSON_AddItemToObject(result_, name.c_str(), value);
  }
  cJSON_Delete(root);
  cJSON* answer = cJSON_CreateObject();
  // Added as a reference, so deleting |answer| frees the wrapper and leaves result_ alive for the
  // next call and the destructor. A plain add would hand over ownership and leave result_
  // dangling.
  cJSON_AddItemReferenceToObject(answer, "audioEngine", result_);
  char* text = cJSON_PrintUnformatted(answer);
  cJSON_Delete(answer);
  if (text == nullptr) return -1;
  const size_t needed = std::strlen(text) + 1;
  // |length| comes in as the buffer's capacity and goes out as the size needed, terminating zero
  // included. A buffer that is too small stays untouched and the call still returns 0, so the
  // caller has to compare sizes; a null buffer just asks for the size. With nothing collected the
  // text is {"audioEngine":{}}, 18 characters, and 19 is reported.
  if (buffer != nullptr && needed <= *length) std::memcpy(buffer, text, needed);
  *length = needed;
  cJSON_free(text);
  return 0;
}

// Runs each step whose members are present and valid, independently of the others. The engine's
// return values are not looked at, so 0 says only that a video engine was there to receive the
// calls.
int ChatEngineParameterHelper::setVideoParameters(const cJSON* json) {
  IVideoEngine* video = chat_ ? chat_->getVideoEngine() : nullptr;
  if (video == nullptr) return -19;
  // Shared by the steps below. A failed pair may leave one of them changed, which does no harm
  // because each step reads them only after its own lookups succeeded.
  int a = 0, b = 0;
  if (IntMember(json, "videoRotate", &a) && IntMember(json, "devRotate", &b))
    video->setRotateCapturedFrames(a, b);
  if (IntMember(json, "cameraIndex", &a)) {
    TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, -1,
                         "ChatEngineParameterHelper::setCameraIndex %d", a);
    video->setCaptureDevice(a);
  }
  unsigned short w = 0, h = 0;
  if (SizeMember(json, "width", &w) && SizeMember(json, "height", &h)) {
    TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, -1,
                         "ChatEngineParameterHelper::setResolution %d * %d", w, h);
    video->setCodecResolution(w, h);
  }
  const cJSON* rates = cJSON_GetObjectItemCaseSensitive(json, "setVideoBitrate");
  if (IntMember(rates, "bitrate", &a) && IntMember(rates, "frameRate", &b)) {
    TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, -1,
                         "ChatEngineParameterHelper::setVideoBitrate %d * %d", a, b);
    video->setMaxVideoBitrate(static_cast<unsigned>(a));
    video->setCodecRates(static_cast<unsigned>(a), static_cast<unsigned>(b));
  }
  if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "stopAllRemoteVideo")))
    video->stopRemoteRender();
  // Comes after the "setVideoBitrate" step, so its maximum is the last one sent: with a bitrate of
  // 500 there and 800 here, the engine receives 500 and then 800.
  if (IntMember(cJSON_GetObjectItemCaseSensitive(json, "setMaxVideoBitrate"), "maxVideoBitrate", &a))
    video->setMaxVideoBitrate(static_cast<unsigned>(a));
  // Likewise sent after the plain "width" and "height" pair, so when both are given this
  // resolution reaches the engine last.
  const cJSON* size = cJSON_GetObjectItemCaseSensitive(json, "setVideoCodecResolution");
  if (SizeMember(size, "videoCodecWidth", &w) && SizeMember(size, "videoCodecHeight", &h))
    video->setCodecResolution(w, h);
  return 0;
}

namespace profile {
namespace {

// Matched by prefix with the longest match winning, so the order of rows does not matter.
// "MacBookPro8,1" matches both "MacBook" and "MacBookPro8" and gets the latter's text with magicId
// 4002; "MacBookPro11,1" matches only "MacBook" and gets 4000.
const struct {
  const char* prefix;
  const char* text;
} kProfiles[] = {
    {"MacBook", R"({"audioEngine":{"magicId":4000,  "hwAPM": true, "AESforSpeaker": false}})"},
    {"Macmini", R"({"audioEngine":{"magicId":4001,  "hwAPM": true, "AESforSpeaker": false}})"},
    {"MacBookPro8", R"({"audioEngine":{"magicId":4002,  "hwAPM": true, "AESforSpeaker": false}})"},
    {"MacBookPro7", R"({"audioEngine":{"magicId":4002,  "hwAPM": true, "AESforSpeaker": false}})"},
    {"MacBookPro6", R"({"audioEngine":{"magicId":4002,  "hwAPM": true, "AESforSpeaker": false}})"},
    {"MacBookPro5", R"({"audioEngine":{"magicId":4002,  "hwAPM": true, "AESforSpeaker": false}})"},
    {"MacBookAir", R"({"audioEngine":{"magicId":4003,  "hwAPM": true, "AESforSpeaker": false}})"},
};

std::mutex& DocumentLock() {
  static std::mutex lock;
  return lock;
}
// Gives the pointer itself by reference so that callers can replace the document. They must hold
// DocumentLock() for as long as they use it.
cJSON*& Document() {
  static cJSON* document = nullptr;
  return document;
}

// Members of |from| replace those of |into|; objects merge member by member.
void Merge(cJSON* into, const cJSON* from) {
  for (const cJSON* m = from->child; m != nullptr; m = m->next) {
    if (m->string == nullptr) continue;
    cJSON* mine = cJSON_GetObjectItemCaseSensitive(into, m->string);
    if (cJSON_IsObject(mine) && cJSON_IsObject(m)) {
      // Only two objects are merged in depth. Merging {"audioEngine":{"hwAPM":false}} into the
      // "MacBook" profile changes hwAPM and keeps its magicId of 4000.
      Merge(mine, m);
    } else {
      // The old member has to go first, because cJSON_AddItemToObject() appends without replacing
      // and the name would then occur twice. The deep copy leaves |from| with its owner.
      cJSON_DeleteItemFromObjectCaseSensitive(into, m->string);
      cJSON_AddItemToObject(into, m->string, cJSON_Duplicate(m, 1));
    }
  }
}

}  // namespace

// The returned text is a string literal in the table: it stays valid for the whole run and must
// not be freed.
const char* findProfile(const char* model) {
  if (model == nullptr || *model == '\0') return nullptr;
  const char* best = nullptr;
  const char* text = nullptr;
  size_t bestLength = 0;
  for (const auto& row : kProfiles) {
    const size_t n = std::strlen(row.prefix);
    if (n > bestLength && std::strncmp(model, row.prefix, n) == 0) {
      best = row.prefix;
      text = row.text;
      bestLength = n;
    }
  }
  if (best == nullptr) {
    TraceInfo("found 'NULL' device: '%s'", model);
    return nullptr;
  }
  TraceInfo("found '%s' for device '%s'", best, model);
  return text;
}

int SetProfile(const cJSON* node) {
  std::lock_guard<std::mutex> lock(DocumentLock());
  cJSON_Delete(Document());
  // Stores a deep copy, so the caller keeps ownership of |node|; null clears the document.
  Document() = node != nullptr ? cJSON_Duplicate(node, 1) : nullptr;
  return 0;
}

int SetProfile(const char* text) {
  // Parsed before the lock is taken, which keeps the locked part short. The document takes over
  // the parsed tree without copying, and text that does not parse leaves no document.
  cJSON* node = text != nullptr ? cJSON_Parse(text) : nullptr;
  std::lock_guard<std::mutex> lock(DocumentLock());
  cJSON_Delete(Document());
  Document() = node;
  return 0;
}

int MergeProfile(const cJSON* node) {
  if (!cJSON_IsObject(node)) return 0;
  std::lock_guard<std::mutex> lock(DocumentLock());
  // Merge() needs an object to add members to, so an absent document or one of another JSON type
  // is replaced by an empty object first.
  if (!cJSON_IsObject(Document())) {
    cJSON_Delete(Document());
    Document() = cJSON_CreateObject();
  }
  Merge(Document(), node);
  return 0;
}

int MergeProfile(const char* text) {
  cJSON* node = text != nullptr ? cJSON_Parse(text) : nullptr;
  // Called without holding the lock, since the overload takes it and the mutex is not recursive.
  // It copies what it merges, so the parsed tree is still ours to delete; a null tree changes
  // nothing.
  MergeProfile(node);
  cJSON_Delete(node);
  return 0;
}

std::string GetProfile() {
  std::lock_guard<std::mutex> lock(DocumentLock());
  // Printed under the lock into a string of its own, so the result is unaffected by later changes.
  // It is empty when no document is set.
  return Print(Document());
}

}  // namespace profile
}  // namespace media
}  // namespace tavix
