// What the channel-lookup client and the last-mile test take from the engine
// context (sockets, timers, name resolution, the network monitor, the
// notifier), from the call context (connection state, port range and proxy,
// channel and join state, the values a lookup answer sets) and from the call's
// parameters. The call context provides it in the product; tests provide
// their own, with real sockets and a simulated clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/tcp_client.h"
#include "sdk/commons/udp_server.h"
#include "sdk/rtc/call_base/signal_collection.h"

namespace tavix {
namespace rtc {

// A received datagram's message alone: its reader ends where the message's
// length field says, so fields that run past the message read as missing
// (and the message is dropped) instead of taking bytes that follow it.
inline commons::unpacker boundedMessage(const commons::unpacker& datagram) {
  size_t length = 0;
  if (datagram.length() >= 2) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(datagram.data());
    length = static_cast<size_t>(b[0] | (b[1] << 8));
  }
  if (length > datagram.length()) length = datagram.length();
  commons::unpacker message(datagram.data(), length);
  message.set_position(2);
  return message;
}

class LookupServices {
 public:
  using DnsCallback = std::function<void(int error, std::vector<std::string> addresses)>;

  virtual ~LookupServices() = default;

  // Engine context.
  virtual std::string appId() const = 0;
  // Not bound; null without an event loop.
  virtual std::unique_ptr<commons::udp_server_base> createUdpServer() = 0;
  // Not connected; null without an event loop.
  virtual std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& to,
                                                                    commons::tcp_client_listener* listener) = 0;
  // Calls |fn| every |ms| until destroyed; may be destroyed inside |fn|.
  virtual std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) = 0;
  // Resolves |name|; with |cached| a cached answer may come before this
  // returns (and the handle is null). Dropping the handle cancels.
  virtual std::unique_ptr<commons::dns_parser> queryDns(void* owner, const std::string& name, DnsCallback callback,
                                                        bool cached) = 0;

  // Network monitor.
  virtual int networkType() const = 0;
  virtual bool ipv6Only() const = 0;
  // Offers an IPv6 sender's text as the source of the network's prefix.
  virtual void updateIpv6Prefix(const std::string& address) = 0;
  // The monitor's change signal (IPv6-only changed, old type, new type).
  virtual call_signal<bool, int, int>* networkMonitorChanged() = 0;

  // Notifier: the application's last-mile quality.
  virtual void onSignalStrenth(int level) = 0;

  // Call context.
  virtual SignalCollection& signals() = 0;
  virtual int connectionState() const = 0;
  virtual void setConnectionState(int state) = 0;
  virtual std::shared_ptr<commons::port_allocator> portAllocator() = 0;
  virtual const commons::socks5_client* proxy() const = 0;
  virtual std::string channelName() const = 0;
  virtual uint32_t uid() const = 0;
  virtual bool joined() const = 0;
  // Steady ms at which the call's join began.
  virtual uint64_t joinTime() const = 0;
  virtual void setRegion(int region) = 0;
  virtual void setAppTag(const std::string& tag) = 0;
  // The server's time with the local steady time it was learnt at.
  virtual void setServerTime(uint64_t serverMs, uint64_t localMs) = 0;
  virtual uint32_t joinRecordValue() const = 0;
  virtual void setJoinRecordValue(uint32_t value) = 0;

  // Parameters.
  virtual std::vector<std::string> vocsList() const = 0;
  virtual uint16_t vocsPort() const = 0;
  virtual std::vector<std::string> vosList() const = 0;
  virtual uint16_t vosPort() const = 0;
  virtual bool videoEnabled() const = 0;
  // "rtc.video.profile": profile and swap.
  virtual std::pair<int, bool> videoProfile() const = 0;
  // Registers |owner|'s handler of "rtc.renew_channel_key"; forget() drops
  // every handler of the owner.
  virtual void onRenewChannelKey(void* owner, std::function<void(const std::string&)> handler) = 0;
  virtual void forget(void* owner) = 0;
};

}  // namespace rtc
}  // namespace tavix
