// The typed option bag that engine modules receive at creation, with the
// media engine context through which they read the "che." parameters.
#pragma once

#include <map>

namespace tavix {
namespace media {
class MediaEngineContext;
}  // namespace media
}  // namespace tavix

namespace TavixRTC {

class Config {
 public:
  Config() {}
  ~Config() {
    for (auto& option : options_) delete option.second;
  }
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The stored value of option type T, or a process-wide default T.
  template <typename T>
  const T& Get() const;
  // Takes ownership of |value|, replacing an earlier one.
  template <typename T>
  void Set(T* value);

  void SetContext(tavix::media::MediaEngineContext* context) { context_ = context; }
  tavix::media::MediaEngineContext* Context() const { return context_; }

 private:
  typedef void* OptionIdentifier;

  struct BaseOption {
    virtual ~BaseOption() {}
  };
  template <typename T>
  struct Option : BaseOption {
    explicit Option(T* v) : value(v) {}
    ~Option() override { delete value; }
    T* value;
  };

  // The address of a per-type static names the option type.
  template <typename T>
  static OptionIdentifier identifier() {
    static char id_placeholder;
    return &id_placeholder;
  }
  template <typename T>
  static const T& default_value() {
    static const T* const def = new T();
    return *def;
  }

  std::map<OptionIdentifier, BaseOption*> options_;
  tavix::media::MediaEngineContext* context_ = nullptr;
};

template <typename T>
const T& Config::Get() const {
  auto it = options_.find(identifier<T>());
  if (it != options_.end()) {
    const T* t = static_cast<Option<T>*>(it->second)->value;
    if (t != nullptr) return *t;
  }
  return default_value<T>();
}

template <typename T>
void Config::Set(T* value) {
  BaseOption*& it = options_[identifier<T>()];
  delete it;
  it = new Option<T>(value);
}

}  // namespace TavixRTC
