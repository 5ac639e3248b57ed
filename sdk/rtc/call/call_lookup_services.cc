#include "sdk/rtc/call/call_lookup_services.h"

namespace tavix {
namespace rtc {

CallLookupServices::CallLookupServices(CallContext& call, LookupEngine& engine) : call_(call), engine_(engine) {
  // One observer of the trigger serves every registered handler.
  call_.params().renewChannelKey.connectObserver(this, [this](const std::string& key) {
    auto handlers = renewHandlers_;
    for (auto& entry : handlers) {
      if (renewHandlers_.count(entry.first) != 0) entry.second(key);
    }
  });
}

CallLookupServices::~CallLookupServices() { disconnectAllParams(); }

void CallLookupServices::onRenewChannelKey(void* owner, std::function<void(const std::string&)> handler) {
  renewHandlers_[owner] = std::move(handler);
}

namespace {

// The services live exactly as long as the test that uses them.
class OwnedLastMileTest : public ILastMileTest {
 public:
  OwnedLastMileTest(CallContext& call, LookupEngine& engine) : services_(call, engine), test_(services_) {}
  int lastQuality() const override { return test_.lastQuality(); }
  int networkState() const override { return test_.networkState(); }

 private:
  CallLookupServices services_;
  LastMileTest test_;
};

}  // namespace

std::unique_ptr<ILastMileTest> makeLastMileTest(CallContext& call, LookupEngine& engine) {
  return std::make_unique<OwnedLastMileTest>(call, engine);
}

}  // namespace rtc
}  // namespace tavix
