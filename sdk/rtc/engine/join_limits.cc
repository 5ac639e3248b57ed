#include "sdk/rtc/engine/join_limits.h"

#include "sdk/commons/packer.h"
#include "sdk/commons/udp_server.h"
#include "sdk/commons/utils.h"
#include "sdk/protocol/vocs_messages.h"
#include "sdk/protocol/vos_messages.h"
#include "sdk/rtc/engine/rtc_engine.h"

namespace tavix {
namespace rtc {

bool lookupRequestFits(const std::string& key, const std::string& channel, const std::string& info) {
  // Both forms carry the same fields; the IPv6 one is no shorter.
  protocol::PCreateChannelAndGetAddrs_v4 request;
  request.ts = ~uint64_t{0};
  request.key = key;
  request.channel = channel;
  request.info = info;
  request.uid = ~uint32_t{0};
  commons::packer p;
  return request.pack(p);
}

bool loginFits(const std::string& channel, const std::string& info, const std::string& permissionKey) {
  protocol::PLoginVos_v6 login;
  login.cid = ~uint32_t{0};
  login.uid = ~uint32_t{0};
  login.ts = ~uint64_t{0};
  auto& d = login.detail;
  d[1] = RtcEngine::kVersion;
  d[2] = "NETWORK_UNKOWN";
  d[3] = std::string(64, 'd');             // the device id, cut to 64
  d[4] = std::string(45, 'a');             // the longest IPv6 address text
  d[5] = commons::uuid();                  // the call id
  d[10] = "{\"bitrateLimit\":2147483647}";
  d[11] = "4294967295";
  d[12] = "4";
  d[13] = "8";
  d[14] = channel;
  if (!info.empty()) d[15] = info;
  if (!permissionKey.empty()) d[17] = permissionKey;
  d[18] = "4294967295";
  commons::packer p;
  return login.pack(p) && p.length() <= commons::libevent::udp_server::kMtu;
}

}  // namespace rtc
}  // namespace tavix
