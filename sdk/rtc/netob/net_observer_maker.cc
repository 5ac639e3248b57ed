// Makes the call's network observer for the engine: the communication one,
// or the broadcasting one for a broadcaster of a live channel. Loading the
// library registers the maker (the module's whole-archive link keeps this
// object).
#include "sdk/rtc/call/engine_call_context.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/rtc_context.h"
#include "sdk/rtc/netob/net_observer.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace {

INetObserver* makeNetObserver(RtcContext& context, CallManager& manager, bool broadcast) {
  ObserverEnvironment env;
  const char* version = IRtcEngineEx::getSdkVersion(nullptr);
  if (version != nullptr) env.sdkVersion = version;
  env.onNetworkStat = [&context](uint32_t uid, int tx, int rx) { context.notifier().onNetworkStat(uid, tx, rx); };
  if (broadcast) return new broadcasting::NetObserver(manager, std::move(env));
  return new communication::NetObserver(manager, std::move(env));
}

struct Registrar {
  Registrar() { setNetObserverMaker(&makeNetObserver); }
} g_registrar;

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
