/*
 * Joins the audio engine wrapper's handlers to parameter keys and writes values back.
 * MakeParameterConnector picks one of two implementations by the collection's run-time type. Over
 * a chat engine collection, connect looks the key up, checks its kind and lets its type choose the
 * template that hands each value to the handler as an AnyValue. Over other collections connect
 * refuses and write converts the value to a plain stored one. Neither connector owns its
 * collection, which must outlive it.
 */
#include "chat_engine/audio/parameter_connector.h"

#include <cjson/cJSON.h>

#include <string>

#include "chat_engine/parameters/parameter_collection.h"

namespace tavix {
namespace config {
namespace {

class CollectionConnector : public ParameterConnector {
 public:
  explicit CollectionConnector(media::CheParameterCollection* c) : collection_(c) {}

  // The switch turns the key's run-time type into a template argument, so an INT key is reached
  // through ExternalParameterHelper<int>. An unknown or invalid key, or one of another kind, ends
  // in false before anything connects.
  bool connect(ExternalParameterHasSlots* owner, const char* key, media::CheKind kind,
               Handler handler, bool deliverNow) override {
    ExternalParameterBase* base = collection_->find(key);
    if (base == nullptr || !base->valid() || base->kind() != kind) return false;
    switch (base->type()) {
      case AnyValue::BOOL:
        return Connect<bool>(base, owner, handler, deliverNow);
      case AnyValue::INT:
        return Connect<int>(base, owner, handler, deliverNow);
      case AnyValue::UINT:
        return Connect<unsigned int>(base, owner, handler, deliverNow);
      case AnyValue::DOUBLE:
        return Connect<double>(base, owner, handler, deliverNow);
      case AnyValue::TEXT:
        return Connect<const char*>(base, owner, handler, deliverNow);
      case AnyValue::JSON:
        return Connect<const void*>(base, owner, handler, deliverNow);
    }
    return false;
  }
  bool connectGetter(const char* key, media::CheKind kind, IntGetter getter) override {
    ExternalParameterBase* base = collection_->find(key);
    if (base == nullptr || !base->valid() || base->kind() != kind) return false;
    auto* typed = dynamic_cast<ExternalParameterHelper<int>*>(base);
    return typed != nullptr && typed->connectGetter(std::move(getter));
  }
  void disconnect(ExternalParameterHasSlots* owner) override { owner->disconnectAll(); }
  bool write(const char* key, const AnyValue& value) override {
    return collection_->write(key, value, false);
  }

 private:
  template <typename T>
  static bool Connect(ExternalParameterBase* base, ExternalParameterHasSlots* owner,
                      const Handler& handler, bool deliverNow) {
    auto* typed = dynamic_cast<ExternalParameterHelper<T>*>(base);
    if (typed == nullptr) return false;
    // The lambda holds its own copy of the handler, because the reference passed in ends with this
    // call while the slot runs on later sets.
    return typed->connect(
        owner, [handler](const T& v) { return handler(detail::AnyCast<T>::to(v)); }, nullptr,
        deliverNow);
  }

  media::CheParameterCollection* collection_;
};

// The stand-in keeps plain values: writes are stored, nothing connects.
class StoreOnlyConnector : public ParameterConnector {
 public:
  explicit StoreOnlyConnector(media::MediaEngineParameterCollection* c) : collection_(c) {}
  bool connect(ExternalParameterHasSlots*, const char*, media::CheKind, Handler, bool) override {
    return false;
  }
  void disconnect(ExternalParameterHasSlots* owner) override { owner->disconnectAll(); }
  bool write(const char* key, const AnyValue& value) override {
    if (collection_ == nullptr) return false;
    switch (value.type) {
      case AnyValue::BOOL:
        return collection_->SetValue(key, value.value.boolValue);
      case AnyValue::INT:
        return collection_->SetValue(key, value.value.intValue);
      case AnyValue::UINT:
        return collection_->SetValue(key, static_cast<int>(value.value.uintValue));
      case AnyValue::DOUBLE:
        return collection_->SetValue(key, value.value.doubleValue);
      case AnyValue::TEXT:
        // A null text is stored as an empty string; building a std::string from a null pointer is
        // undefined.
        return collection_->SetValue(
            key, std::string(value.value.textValue ? value.value.textValue : ""));
      case AnyValue::JSON: {
        // cJSON allocates the printed text, so it is copied into a std::string and then released,
        // whether or not the write succeeded. A null node prints nothing and the write answers
        // false.
        char* text = value.value.jsonValue ? cJSON_PrintUnformatted(value.value.jsonValue) : nullptr;
        const bool ok = text != nullptr && collection_->SetValue(key, std::string(text));
        cJSON_free(text);
        return ok;
      }
    }
    return false;
  }

 private:
  media::MediaEngineParameterCollection* collection_;
};

}  // namespace

std::unique_ptr<ParameterConnector> MakeParameterConnector(
    media::MediaEngineParameterCollection* collection) {
  // dynamic_cast of a null pointer gives null, so a null collection ends in the store-only
  // connector, whose write then answers false.
  if (auto* c = dynamic_cast<media::CheParameterCollection*>(collection)) {
    return std::make_unique<CollectionConnector>(c);
  }
  return std::make_unique<StoreOnlyConnector>(collection);
}

}  // namespace config
}  // namespace tavix
