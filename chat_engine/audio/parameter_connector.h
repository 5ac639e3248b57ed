// The one face through which the audio engine wrapper connects its observers
// to "che." keys and writes values back. The chat engine's collection
// implements it over its key objects; a collection without key objects
// (the plain stand-in) only stores the writes.
#pragma once

#include <functional>
#include <memory>

#include "chat_engine/parameters/config_templates.h"
#include "chat_engine/parameters/parameter_keys.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace tavix {
namespace config {

class ParameterConnector {
 public:
  // Gets the value in the key's own type (TEXT as a C string, JSON as its
  // node); answers the operation's result.
  using Handler = std::function<int(const AnyValue&)>;

  virtual ~ParameterConnector() {}
  // False for a key the collection does not know or whose kind differs.
  // With |deliverNow| the key's connection-time delivery runs (the current
  // value, or a trigger's pending set, once).
  virtual bool connect(ExternalParameterHasSlots* owner, const char* key, media::CheKind kind,
                       Handler handler, bool deliverNow) = 0;
  // Answers the reads of the int key |key| with what |getter| fills (the
  // stored value when it fails) once |owner| has connected to it; false for
  // a key the collection does not know, of another kind or type.
  using IntGetter = std::function<int(int&)>;
  virtual bool connectGetter(const char* key, media::CheKind kind, IntGetter getter) {
    (void)key, (void)kind, (void)getter;
    return false;
  }
  // Takes back every function |owner| connected.
  virtual void disconnect(ExternalParameterHasSlots* owner) = 0;
  // A write that reaches the key's observers; false when refused.
  virtual bool write(const char* key, const AnyValue& value) = 0;
};

// The connector for |collection|: over its key objects when it is the chat
// engine's collection, else a write-only one.
std::unique_ptr<ParameterConnector> MakeParameterConnector(
    media::MediaEngineParameterCollection* collection);

}  // namespace config
}  // namespace tavix
