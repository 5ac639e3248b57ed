/*
 * Keeps engine parameters as typed values under string keys, with a table of defaults behind them.
 * A read looks for a stored value first and then for a declared default; the typed getters go
 * through that same lookup and then check which type they got. Writes replace the stored value and
 * can raise a count per key, which lets a reader notice that a key was written again. One mutex
 * guards the values, the counts and the mode fields, so calls may come from several threads.
 */
#include "system_wrappers/interface/media_engine_context.h"

namespace tavix {
namespace media {
namespace {

// Declared keys and their defaults; a key not listed (such as
// "che.audio.bypass.apm") answers nothing until it is set. Modules that read
// more keys add their rows here.
struct Declared {
  const char* key;
  // The literal's type in the table decides which typed getter will accept the default: false is
  // held as a bool, 52000 as an int.
  MediaEngineParameterCollection::Value value;
};
const Declared kDefaults[] = {
    {"che.audio.bssOn", false},
    {"che.audio.intelligibility_status", false},
    {"che.audio.transient_status", false},
    {"che.audio.enable.howling_control", false},
    {"che.dovn_mode", false},
    // The AAC encoders' bit rate; "che.audio.cpuPower" and "che.audio.magicId"
    // answer nothing until they are set.
    {"che.audio.codec.bitrate", 52000},
    {"che.video.h264KeyFrameInterval", 12},
    {"che.video.maxVideoFrameRate", 15},
    {"che.hardware_encoding", -1},
    {"che.hardware_decoding", -1},
    {"che.audio.faultHwEncoder", false},
};

const MediaEngineParameterCollection::Value* DefaultOf(const std::string& key) {
  for (const Declared& d : kDefaults)
    if (key == d.key) return &d.value;
  return nullptr;
}

// A key shorter than four characters compares unequal and is refused, so "che" fails while
// "che.dovn_mode" passes.
bool IsEngineKey(const std::string& key) {
  return key.compare(0, 4, "che.") == 0;
}

}  // namespace

MediaEngineParameterCollection::MediaEngineParameterCollection() = default;

bool MediaEngineParameterCollection::SetValue(const std::string& key, const Value& value) {
  if (!IsEngineKey(key)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = value;
  // Counts writes, not changes: setting the same value twice adds two.
  ++write_counts_[key];
  return true;
}

// Unlike SetValue, this takes a key with any prefix, and the caller decides whether the write
// shows up in WriteCount.
void MediaEngineParameterCollection::StoreCopy(const std::string& key, const Value& value,
                                               bool counted) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = value;
  if (counted) ++write_counts_[key];
}

// Ignores the defaults, so a caller can tell a value that was set from one that is merely
// declared.
bool MediaEngineParameterCollection::GetStoredValue(const std::string& key, Value* value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  *value = it->second;
  return true;
}

unsigned long long MediaEngineParameterCollection::WriteCount(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = write_counts_.find(key);
  return it == write_counts_.end() ? 0 : it->second;
}

// Later reads fall back to the declared default, if there is one. The write count stays as it was,
// so clearing a key does not look like a write and does not restart the count.
void MediaEngineParameterCollection::ClearValue(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.erase(key);
}

bool MediaEngineParameterCollection::GetValue(const std::string& key, Value* value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) {
    *value = it->second;
    return true;
  }
  // The table is constant; the lock matters only for the stored values.
  const Value* d = DefaultOf(key);
  if (d == nullptr) return false;
  *value = *d;
  return true;
}

bool MediaEngineParameterCollection::GetBool(const std::string& key, bool* value) const {
  Value v;
  if (!GetValue(key, &v)) return false;
  if (const bool* b = std::get_if<bool>(&v)) {
    *value = *b;
    return true;
  }
  // An int counts as true unless it is zero, so the default -1 of "che.hardware_encoding" reads as
  // true here. Use GetInt where -1 must be told apart from 1.
  if (const int* i = std::get_if<int>(&v)) {
    *value = *i != 0;
    return true;
  }
  return false;
}

bool MediaEngineParameterCollection::GetInt(const std::string& key, int* value) const {
  Value v;
  if (!GetValue(key, &v)) return false;
  // There is no conversion from bool or double. A stored value of another type also hides an int
  // default: after a string is set for "che.audio.codec.bitrate", this returns false, not 52000.
  if (const int* i = std::get_if<int>(&v)) {
    *value = *i;
    return true;
  }
  return false;
}

bool MediaEngineParameterCollection::GetNumber(const std::string& key, double* value) const {
  Value v;
  if (!GetValue(key, &v)) return false;
  if (const double* d = std::get_if<double>(&v)) {
    *value = *d;
    return true;
  }
  // Ints widen to double, so the default 12 reads as 12.0; a bool or a string is refused and
  // *value stays untouched.
  if (const int* i = std::get_if<int>(&v)) {
    *value = *i;
    return true;
  }
  return false;
}

bool MediaEngineParameterCollection::GetString(const std::string& key, std::string* value) const {
  Value v;
  if (!GetValue(key, &v)) return false;
  // No declared default is a string, so this succeeds only for a key that has had a string stored.
  if (const std::string* s = std::get_if<std::string>(&v)) {
    *value = *s;
    return true;
  }
  return false;
}

int MediaEngineParameterCollection::audio_application_mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_application_mode_;
}

void MediaEngineParameterCollection::set_audio_application_mode(int mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  audio_application_mode_ = mode;
}

int MediaEngineParameterCollection::engine_mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_mode_;
}

void MediaEngineParameterCollection::set_engine_mode(int mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_mode_ = mode;
}

bool MediaEngineParameterCollection::engine_mode2() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_mode2_;
}

void MediaEngineParameterCollection::set_engine_mode2(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_mode2_ = on;
}

}  // namespace media
}  // namespace tavix
