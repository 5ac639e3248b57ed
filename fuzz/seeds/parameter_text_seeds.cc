// Seeds of the parameter text target: texts an application sets, with every
// kind of engine key (numbers, ports, flags, lists, pairs, triples, JSON),
// a media engine key beside them, and values at the edges of what they hold.
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

KOLVANE_FUZZ_SEEDS(parameter_text) {
  const char* target = "parameter_text_fuzzer";
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"ports", "{\"rtc.vocs_port\":8000,\"rtc.vos_port\":65535}"},
      {"port_out_of_range", "{\"rtc.vocs_port\":-5}"},
      {"lists", "{\"rtc.vocs_list\":[\"127.0.0.1\",\"::1\"],\"rtc.ice_list\":[]}"},
      {"pairs", "{\"rtc.video.profile\":[30,true],\"rtc.udp_port_range\":[4000,4100]}"},
      {"triple", "{\"rtc.proxy_server\":[1,\"127.0.0.1\",1080]}"},
      {"json", "{\"rtc.netob\":{\"version\":\"x\",\"allowDualLink\":true},\"rtc.audio.mute_peer\":{\"uid\":5}}"},
      {"mixed", "{\"rtc.peer.offline_period\":2147483647,\"che.audio.volume\":100,\"rtc.video.enabled\":true}"},
      {"strings", "{\"rtc.encryption.mode\":\"aes-256-xts\",\"rtc.renew_channel_key\":\"key\"}"},
  };
  for (const auto& t : texts) kolvane::fuzz::WriteSeed(target, t.first, std::vector<uint8_t>(t.second.begin(), t.second.end()));
}
