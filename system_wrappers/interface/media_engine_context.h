// The media engine context that engine modules reach through Config::Context():
// one pointer to the "che." parameter collection. The collection answers the
// parameters the modules read, with a default for every declared key; values
// set by the media engine layer replace the defaults.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace tavix {
namespace media {

class MediaEngineParameterCollection {
 public:
  using Value = std::variant<bool, int, double, std::string>;

  MediaEngineParameterCollection();
  virtual ~MediaEngineParameterCollection() = default;
  MediaEngineParameterCollection(const MediaEngineParameterCollection&) = delete;
  MediaEngineParameterCollection& operator=(const MediaEngineParameterCollection&) = delete;

  // Stores a value for a "che." key; false (and nothing stored) for any
  // other key.
  bool SetValue(const std::string& key, const Value& value);
  // Forgets a stored value: the key answers its default again, or nothing.
  void ClearValue(const std::string& key);
  // The stored value, else the declared default; false when the key has
  // neither.
  virtual bool GetValue(const std::string& key, Value* value) const;
  // Typed reads: false when the key has no value or one of another type (an
  // int is read as a number and as a bool, non-zero meaning true).
  virtual bool GetBool(const std::string& key, bool* value) const;
  virtual bool GetInt(const std::string& key, int* value) const;
  virtual bool GetNumber(const std::string& key, double* value) const;
  virtual bool GetString(const std::string& key, std::string* value) const;
  // How many times SetValue stored |key|: a reader that acts once per write
  // compares it with the count it last acted on, and never writes back.
  virtual unsigned long long WriteCount(const std::string& key) const;

  // Engine state kept beside the keys. Audio application mode 0-7 (0 at
  // creation); engine mode group 0 communication, 1 live, 2 the third
  // profile (0); the flag of applied media engine mode 2 (false).
  virtual int audio_application_mode() const;
  virtual void set_audio_application_mode(int mode);
  virtual int engine_mode() const;
  virtual void set_engine_mode(int mode);
  virtual bool engine_mode2() const;
  virtual void set_engine_mode2(bool on);

 protected:
  // For a collection that keeps its values elsewhere: stores the copy its
  // readers get, counting it as a write when |counted|; no key check.
  void StoreCopy(const std::string& key, const Value& value, bool counted);
  // The stored copy only, without the declared defaults.
  bool GetStoredValue(const std::string& key, Value* value) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Value> values_;
  std::map<std::string, unsigned long long> write_counts_;
  int audio_application_mode_ = 0;
  int engine_mode_ = 0;
  bool engine_mode2_ = false;
};

class MediaEngineContext {
 public:
  explicit MediaEngineContext(MediaEngineParameterCollection* collection)
      : collection_(collection) {}
  MediaEngineParameterCollection* parameter_collection() const { return collection_; }

 private:
  MediaEngineParameterCollection* collection_;
};

}  // namespace media
}  // namespace tavix
