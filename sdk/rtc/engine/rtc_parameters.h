// The engine's one parameter store: every "rtc." and "che." key, from every
// writer, goes through it to the handler registered for the key. A value
// written for a dotted key that no handler takes yet is kept and handed to
// the handler that registers for it later.
//
// Handlers: exact keys (parameter objects register themselves), prefixes
// (the longest matching prefix answers) and one default handler. A write
// asks exact, default, prefix; a read asks exact, prefix, default.
//
// Origin: a write is either the application's (its own calls, the local
// configuration file, device profiles, the call layer itself) or the
// network's (a server's test command, a downloaded policy). The store alone
// refuses network writes of the keys that name files, change logging, call
// the API or carry a secret or a right (isRefusedFromNetwork), so no handler
// repeats that check; handlers that care read writeOrigin() during a write.
//
// The store has no lock: it is used on the engine thread only.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <type_traits>
#include <unordered_map>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/config_engine.h"

namespace tavix {
namespace rtc {

class RtcEngineNotification;

enum class ParameterOrigin {
  Application = 0,
  Network = 1,
};

class RtcParameters : public config::IConfigEngine {
 public:
  using JsonWrapper = commons::cjson::JsonWrapper;

  // |notifier| receives the per-key reports of non-quiet writes and carries
  // the switch that silences them; null for a store of no engine.
  explicit RtcParameters(RtcEngineNotification* notifier);
  ~RtcParameters() override;
  RtcParameters(const RtcParameters&) = delete;
  RtcParameters& operator=(const RtcParameters&) = delete;

  // A store that belongs to no engine, owned by the caller.
  static config::IConfigEngine* createConfigEngine();

  // IConfigEngine.
  IRtcParameter* createParameter(const char* key, config::AnyValue::Type type,
                                 PARAMETER_TYPE kind) override;
  // The exact handler; null and a warning line for an unknown key.
  IRtcParameter* getParameter(const char* key) override;
  // Quiet, unknown keys not kept; -2 for null text.
  int setParameters(const char* parameters) override;

  // Keeps |value| (copied) as pending for |key|; always -20.
  int setParameters(const char* key, cJSON* const& value);

  // False for a null handler, an empty key or a key that has a handler (the
  // first stays); otherwise registers it and hands it a pending value.
  bool registerHandler(const std::string& key, IRtcParameter* handler);
  // Removes the handler of |key|; with |handler| given, only when it is that
  // one (an object whose registration failed never removes the first).
  bool unregisterHandler(const std::string& key, IRtcParameter* handler = nullptr);
  bool registerHandler2(const std::string& prefix, IRtcParameter* handler);
  bool unregisterHandler2(const std::string& prefix, IRtcParameter* handler = nullptr);
  // Replaces the default handler (null clears it); always true.
  bool setDefaultHandler(IRtcParameter* handler);
  IRtcParameter* defaultHandler() const { return defaultHandler_; }

  // Hands the pending value of |key| (exact) or every pending value under the
  // prefix to |handler|; each one it takes (0) is forgotten.
  void queryParameters(const std::string& keyOrPrefix, IRtcParameter* handler, bool exact);

  IRtcParameter* findHandler(const char* key) const;
  // The prefix handler of the longest prefix of |key|.
  IRtcParameter* findHandler2(const char* key) const;

  // Writes a JSON object text (anything else: -2). The result is that of the
  // last member. Non-quiet writes log "[rp]" (secrets shown as "***") and
  // report each member through onApiCallExecuted but those a handler keeps
  // (-20); a member no handler takes is reported with -4, kept or not.
  int onSetParameters(const std::string& text, bool keepUnknown, bool quiet,
                      ParameterOrigin origin = ParameterOrigin::Application);
  int onSetParameters(JsonWrapper& object, bool keepUnknown, bool quiet, bool asOriginal,
                      ParameterOrigin origin = ParameterOrigin::Application);
  // The network form: quiet, and the refused keys answer -2 without reaching
  // any handler.
  int onSetNetworkParameters(const std::string& text, bool keepUnknown) {
    return onSetParameters(text, keepUnknown, true, ParameterOrigin::Network);
  }

  // Reads a JSON array of "key" or "key:arguments" texts into an object;
  // -2 (answer untouched) when the text is not a JSON array.
  int onGetParameters(const std::string& text, JsonWrapper& answer);

  // A quiet single-key write of the call layer and the media-engine bridge.
  template <typename T>
  int setParameter(const char* key, const T& value) {
    JsonWrapper object;
    object.setObjectType();
    addMember(object, key, value);
    return onSetParameters(object, false, true, false);
  }

  // The origin of the write in progress (Application outside any write).
  ParameterOrigin writeOrigin() const { return origin_; }
  // Whether the network may not write |key|.
  static bool isRefusedFromNetwork(const std::string& key);
  // The compact text of |object| with every secret value shown as "***".
  static std::string maskedText(const JsonWrapper& object);

  // The kept values (an object), for inspection.
  const JsonWrapper& pendingValues() const { return pending_; }

 private:
  static void addMember(JsonWrapper& object, const char* key, bool value);
  static void addMember(JsonWrapper& object, const char* key, unsigned int value);
  static void addMember(JsonWrapper& object, const char* key, int value);
  static void addMember(JsonWrapper& object, const char* key, const char* value);
  static void addMember(JsonWrapper& object, const char* key, const std::string& value);
  static void addMember(JsonWrapper& object, const char* key, const JsonWrapper& value);

  int setMember(const char* name, cJSON* value, bool keepUnknown, bool asOriginal,
                ParameterOrigin origin);
  cJSON* findPending(const char* key) const;
  void keepPending(const char* key, const cJSON* value);

  RtcEngineNotification* notifier_;
  std::unordered_map<std::string, IRtcParameter*> handlers_;
  std::unordered_map<std::string, IRtcParameter*> prefixHandlers_;
  IRtcParameter* defaultHandler_ = nullptr;
  JsonWrapper pending_;
  ParameterOrigin origin_ = ParameterOrigin::Application;
};

}  // namespace rtc
}  // namespace tavix
