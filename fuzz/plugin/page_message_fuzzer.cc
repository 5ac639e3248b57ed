// Page messages and embed attributes from the fuzzer's bytes: a tree of
// every kind of value (deep nesting, text that is not UTF-8, NaN) into
// HandleMessage, or a set of attributes into Init. The plug-in runs in the
// host over the engine stand-in of its tests; a message draws at most one
// response.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "platform/ppapi/host/host.h"
#include "platform/ppapi/module.h"
// The engine stand-in of the plug-in's tests gives the module an engine.
#include "plugin/tests/fake_engine.cc"

namespace {

using kolvane::fuzz::FuzzInput;

// One plug-in instance, created once per process, is driven with values built from the input, so
// its state carries over from run to run. A run either creates and destroys a second instance from
// attributes, or posts messages until the input ends and runs the pending work after each. Text
// supplies the strings and Value nests them into arrays and dictionaries. The word list is there
// because random bytes would hardly ever spell a command name, and most messages would stop at the
// first comparison.
const char* const kWords[] = {"type",
                              "command",
                              "deviceId",
                              "volume",
                              "Request",
                              "Response",
                              "GetAllDevices",
                              "GetCurrentRecordingDevice",
                              "GetCurrentVideoDevice",
                              "SetCurrentPlaybackDevice",
                              "SetRecordingDeviceVolume",
                              "GetPlaybackDeviceVolume",
                              "channel",
                              "secret",
                              "logging",
                              "on",
                              "uid",
                              "profile",
                              "SetParameters",
                              "parameters"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

struct Setup {
  // The engine is reset before the module loads, and the module loads before an instance is made.
  // A failure aborts, as later runs would otherwise test nothing.
  Setup() {
    fake::Reset();
    host = std::make_unique<ppapi_host::Host>();
    if (!host->LoadModule(PPP_InitializeModule, PPP_GetInterface, PPP_ShutdownModule)) std::abort();
    instance = host->CreateInstance({{"channel", "fuzz"}});
    if (instance == 0) std::abort();
  }
  std::unique_ptr<ppapi_host::Host> host;
  PP_Instance instance = 0;
};

std::string Text(FuzzInput& in) {
  if (in.ReadBool()) return kWords[in.ReadRange(0, kWordCount - 1)];
  return in.ReadString(24);
}

// The caller owns the returned var and must release it. Beyond depth 64 the range ends at 5, which
// rules out arrays and dictionaries: a container at depth 64 can still hold children, but those
// are leaves, so the recursion ends.
PP_Var Value(ppapi_host::Host& host, FuzzInput& in, int depth) {
  PP_Var v{};
  const uint32_t kind = in.ReadRange(0, depth > 64 ? 5 : 7);
  switch (kind) {
    case 0:
      v.type = in.ReadBool() ? PP_VARTYPE_NULL : PP_VARTYPE_UNDEFINED;
      return v;
    case 1:
      v.type = PP_VARTYPE_BOOL;
      v.value.as_bool = in.ReadBool() ? PP_TRUE : PP_FALSE;
      return v;
    case 2:
      v.type = PP_VARTYPE_INT32;
      v.value.as_int = in.Read<int32_t>();
      return v;
    case 3:
      v.type = PP_VARTYPE_DOUBLE;
      v.value.as_double = in.Read<double>();  // any bit pattern: NaN, infinities
      return v;
    // Strings take two of the eight kinds, which makes them more frequent than any other scalar.
    case 4:
    case 5:
      return host.MakeString(Text(in));
    case 6: {
      PP_Var array = host.MakeArray();
      const uint32_t n = in.ReadRange(0, 4);
      for (uint32_t i = 0; i < n && !in.empty(); ++i) {
        PP_Var item = Value(host, in, depth + 1);
        // The index is independent of `i`, so items at 7 and then 2 leave gaps, and a repeated
        // index replaces the earlier item.
        host.ArraySet(array, in.ReadRange(0, 8), item);
        host.Release(item);
      }
      return array;
    }
    default: {
      PP_Var dict = host.MakeDictionary();
      const uint32_t n = in.ReadRange(0, 5);
      // Keys may repeat, in which case the later value replaces the earlier one.
      for (uint32_t i = 0; i < n && !in.empty(); ++i) {
        PP_Var key = host.MakeString(Text(in));
        PP_Var item = Value(host, in, depth + 1);
        host.DictionarySet(dict, key, item);
        host.Release(key);
        host.Release(item);
      }
      return dict;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup();
  ppapi_host::Host& host = *setup->host;
  FuzzInput in(data, size);
  // Drops what earlier runs recorded, since the instance outlives them.
  host.ClearRecords(setup->instance);
  if (in.ReadRange(0, 7) == 0) {
    ppapi_host::Attributes attributes;
    const uint32_t n = in.ReadRange(0, 5);
    for (uint32_t i = 0; i < n; ++i) attributes.emplace_back(Text(in), Text(in));
    PP_Instance instance = host.CreateInstance(attributes);
    // Zero means the attributes were refused and there is nothing to destroy.
    if (instance != 0) host.DestroyInstance(instance);
    // Runs after the instance is gone, so callbacks that outlive it are exercised too.
    host.RunPending();
    return 0;
  }
  while (!in.empty()) {
    const size_t before = host.Responses(setup->instance).size();
    PP_Var message = Value(host, in, 0);
    host.PostMessage(setup->instance, message);
    // Released before the pending work runs, so anything queued has to hold a reference of its
    // own.
    host.Release(message);
    host.RunPending();
    // Checked after RunPending so that deferred responses count: with 3 before, 4 is accepted and
    // 5 aborts.
    if (host.Responses(setup->instance).size() > before + 1) std::abort();
  }
  return 0;
}
