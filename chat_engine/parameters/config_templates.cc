#include "chat_engine/parameters/config_templates.h"

#include <algorithm>

namespace tavix {
namespace config {

void ExternalParameterHasSlots::disconnectAll() {
  std::vector<ExternalParameterBase*> connected;
  connected.swap(connected_);
  for (ExternalParameterBase* p : connected) {
    p->disconnectFunctions();
    auto& owners = p->owners_;
    owners.erase(std::remove(owners.begin(), owners.end(), this), owners.end());
  }
}

void ExternalParameterHasSlots::add(ExternalParameterBase* parameter) {
  if (std::find(connected_.begin(), connected_.end(), parameter) == connected_.end())
    connected_.push_back(parameter);
}

void ExternalParameterHasSlots::forget(ExternalParameterBase* parameter) {
  connected_.erase(std::remove(connected_.begin(), connected_.end(), parameter), connected_.end());
}

ExternalParameterBase::ExternalParameterBase(rtc::IRtcParameter* parameter,
                                             const media::CheKey& key, IStoredValueSink* sink)
    : parameter_(parameter), key_(key), sink_(sink) {
  // The store keeps a trigger's value pending only while nothing is
  // connected; being connected from the start, this object owns that
  // pending value itself.
  if (parameter_ != nullptr) parameter_->connectExternalObserver(this, false);
}

ExternalParameterBase::~ExternalParameterBase() {
  // An owner that outlives the collection must not reach this object again.
  for (ExternalParameterHasSlots* owner : owners_) owner->forget(this);
  if (parameter_ != nullptr) {
    parameter_->disconnectExternalObserver();
    parameter_->release();
  }
}

void ExternalParameterBase::connectedBy(ExternalParameterHasSlots* owner) {
  if (owner == nullptr) return;
  owner->add(this);
  if (std::find(owners_.begin(), owners_.end(), owner) == owners_.end()) owners_.push_back(owner);
}

void ExternalParameterBase::disconnectFunctions() { clearFunctions(); }

bool ExternalParameterBase::write(const AnyValue& value, bool silent, bool counted) {
  if (parameter_ == nullptr) return false;
  if (!silent) {
    refused_ = false;
    const bool ok = parameter_->setValue(value, false);
    return ok && !refused_;
  }
  if (!parameter_->setValue(value, true)) return false;
  AnyValue stored;
  // The copy is made of what the store now holds, in its own type.
  if (parameter_->getValue(stored)) {
    if (stored.type != AnyValue::TEXT && stored.type != AnyValue::JSON) kept_ = stored;
    sink_->onStoredValue(key_.key, stored, counted);
  }
  return true;
}

bool ExternalParameterBase::onSetValue(const AnyValue& value) {
  if (restoring_) return true;
  if (!accepts(value)) {
    // The store has already taken the value; put back the one kept before.
    refused_ = true;
    restoring_ = true;
    parameter_->setValue(kept_, true);
    restoring_ = false;
    return false;
  }
  if (value.type != AnyValue::TEXT && value.type != AnyValue::JSON) kept_ = value;
  sink_->onStoredValue(key_.key, value, true);
  if (key_.kind == media::CheKind::kTrigger && !hasFunction()) {
    keepPending(value);
    return false;
  }
  return deliver(value);
}

bool ExternalParameterBase::onGetValue(AnyValue& value) { return supply(value); }

}  // namespace config
}  // namespace tavix
