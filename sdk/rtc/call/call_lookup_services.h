// The lookup client's and the last-mile test's services in a running engine:
// the call context gives the call state, the parameters, the timers and the
// network-change signal; the engine context gives what the call host does not
// (sockets, name resolution with its cache, the network's IPv6 facts and the
// last-mile notice).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/lastmile.h"
#include "sdk/rtc/call/lookup_services.h"

namespace tavix {
namespace rtc {

// The engine context's part.
class LookupEngine {
 public:
  using DnsCallback = LookupServices::DnsCallback;
  virtual ~LookupEngine() = default;
  // The caller owns the returned socket, as it does the client and the parser from the next two
  // factories, so dropping the pointer destroys the object.
  virtual std::unique_ptr<commons::udp_server_base> createUdpServer() = 0;
  virtual std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& to,
                                                                    commons::tcp_client_listener* listener) = 0;
  virtual std::unique_ptr<commons::dns_parser> queryDns(void* owner, const std::string& name, DnsCallback callback,
                                                        bool cached) = 0;
  virtual bool ipv6Only() const = 0;
  virtual void updateIpv6Prefix(const std::string& address) = 0;
  virtual void onSignalStrenth(int level) = 0;
};

// Private inheritance from CallParamOwner lets this object observe a call parameter without
// showing that role to users of LookupServices. It keeps only references to the call and the
// engine part, so both must outlive it.
class CallLookupServices : public LookupServices, private CallParamOwner {
 public:
  // Connects a single observer to renewChannelKey, which passes each key to the registered
  // handlers. It walks a copy of the map and checks that the owner is still registered before each
  // call, so a handler may forget itself or another owner midway. With owners A and B, if A's
  // handler forgets B, B is skipped; an owner added midway waits for the next key.
  CallLookupServices(CallContext& call, LookupEngine& engine);
  // Disconnects the parameter observer, whose lambda captures this and would otherwise run on a
  // destroyed object.
  ~CallLookupServices() override;

  std::string appId() const override { return call_.host().appId(); }
  std::unique_ptr<commons::udp_server_base> createUdpServer() override { return engine_.createUdpServer(); }
  std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& to,
                                                            commons::tcp_client_listener* listener) override {
    return engine_.createTcpClient(to, listener);
  }
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) override {
    return call_.host().createTimer(std::move(fn), ms);
  }
  std::unique_ptr<commons::dns_parser> queryDns(void* owner, const std::string& name, DnsCallback callback,
                                                bool cached) override {
    return engine_.queryDns(owner, name, std::move(callback), cached);
  }
  int networkType() const override { return call_.networkType(); }
  bool ipv6Only() const override { return engine_.ipv6Only(); }
  void updateIpv6Prefix(const std::string& address) override { engine_.updateIpv6Prefix(address); }
  // The signal belongs to the host and the pointer is never null here, since it is the address of
  // a reference.
  call_signal<bool, int, int>* networkMonitorChanged() override { return &call_.host().networkChangeSignal(); }
  void onSignalStrenth(int level) override { engine_.onSignalStrenth(level); }

  SignalCollection& signals() override { return call_.signals(); }
  int connectionState() const override { return call_.connectionState(); }
  void setConnectionState(int state) override { call_.setConnectionState(state); }
  std::shared_ptr<commons::port_allocator> portAllocator() override { return call_.portAllocator(); }
  // A borrowed pointer into the context's unique_ptr, null when no proxy is held; unlike the port
  // allocator above, it does not keep its object alive.
  const commons::socks5_client* proxy() const override { return call_.proxyServer(); }
  std::string channelName() const override { return call_.channelName(); }
  uint32_t uid() const override { return call_.uid(); }
  bool joined() const override { return call_.joined(); }
  uint64_t joinTime() const override { return call_.joinTime(); }
  void setRegion(int region) override { call_.setRegionFlag(region); }
  void setAppTag(const std::string& tag) override { call_.setAppTag(tag); }
  // The two values must describe the same moment, because later times are extrapolated from them:
  // after (1000000, 5000), serverTimeAt(5200) gives 1000000 + 5200 - 5000 = 1000200.
  void setServerTime(uint64_t serverMs, uint64_t localMs) override {
    call_.setServerTimeReference(serverMs, localMs);
  }
  uint32_t joinRecordValue() const override { return call_.joinRecordValue(); }
  void setJoinRecordValue(uint32_t value) override { call_.setJoinRecordValue(value); }

  // This and the getters below read the parameter at each call, so a later change shows up at the
  // next read, not in lists already returned.
  std::vector<std::string> vocsList() const override { return call_.params().vocsList.value(); }
  uint16_t vocsPort() const override { return call_.params().vocsPort.value(); }
  std::vector<std::string> vosList() const override { return call_.params().vosList.value(); }
  uint16_t vosPort() const override { return call_.params().vosPort.value(); }
  bool videoEnabled() const override { return call_.params().videoEnabled.value(); }
  // Returns the profile number first and the swap flag second, both copied from one stored value.
  std::pair<int, bool> videoProfile() const override {
    const VideoProfileValue& v = call_.params().videoProfile.value();
    return {v.profile, v.swap};
  }
  // Keeps one handler per owner; registering the same owner again replaces the earlier handler.
  void onRenewChannelKey(void* owner, std::function<void(const std::string&)> handler) override;
  // Does nothing for an owner that has no handler.
  void forget(void* owner) override { renewHandlers_.erase(owner); }

 private:
  CallContext& call_;
  LookupEngine& engine_;
  // The owner's address serves only as a key and is not dereferenced; handlers run in key order,
  // not in order of registration.
  std::map<void*, std::function<void(const std::string&)>> renewHandlers_;
};

// The call context's last-mile test with its own services, for the component
// factory's createLastMileTest.
std::unique_ptr<ILastMileTest> makeLastMileTest(CallContext& call, LookupEngine& engine);

}  // namespace rtc
}  // namespace tavix
