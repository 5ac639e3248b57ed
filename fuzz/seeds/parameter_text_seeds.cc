// Seeds of the parameter text target: texts an application sets, with every
// kind of engine key (numbers, ports, flags, lists, pairs, triples, JSON),
// a media engine key beside them, and values at and past every edge a key
// holds; nested objects up to and past the deepest text taken, long arrays
// and objects, and the escapes and bytes strings may and may not carry.
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace {

void Text(const std::string& name, const std::string& text) {
  kolvane::fuzz::WriteSeed("parameter_text_fuzzer", name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string Nested(int depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(parameter_text) {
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
  for (const auto& t : texts) Text(t.first, t.second);
  // Numbers at the edges of the integer keys, the ports and the double range.
  const char* const numbers[] = {"0",      "-0",          "2147483647", "-2147483648", "2147483648", "-2147483649",
                                 "65535",  "65536",       "-1",         "1.5",         "1e2",        "1E+2",
                                 "1e999",  "-1e999",      "1e-400",     "5e-324",      "01",         "1.",
                                 "99999999999", "1.7976931348623157e308", "1.7976931348623159e308"};
  int n = 0;
  for (const char* number : numbers) {
    const std::string tag = std::to_string(n++);
    Text("number_int_" + tag, std::string("{\"rtc.audio.dtx\":") + number + "}");
    Text("number_port_" + tag, std::string("{\"rtc.vos_port\":") + number + "}");
    Text("number_range_" + tag, std::string("{\"rtc.udp_port_range\":[") + number + ",4100]}");
  }
  // Strings: escapes, UTF-8 and the bytes that are not.
  Text("string_escapes", "{\"rtc.audio.codec\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"}");
  Text("string_utf8", "{\"rtc.audio.codec\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}");
  Text("string_nul_escape", "{\"rtc.audio.codec\":\"ab\\u0000cd\"}");
  Text("string_lone_surrogate", "{\"rtc.audio.codec\":\"\\ud800\"}");
  Text("string_raw_tab", "{\"rtc.audio.codec\":\"a\tb\"}");
  Text("string_invalid_byte", "{\"rtc.audio.codec\":\"a\xff\"}");
  Text("string_overlong", "{\"rtc.audio.codec\":\"\xc0\xaf\"}");
  Text("string_encoded_surrogate", "{\"rtc.audio.codec\":\"\xed\xa0\x80\"}");
  Text("role_and_proxy", "{\"rtc.client_role\":[1,\"key\"],\"rtc.proxy_server\":[1,\"127.0.0.1\",8080]}");
  Text("tactics", "{\"rtc.netob\":{\"version\":\"x\",\"allowDualLink\":false,\"beckon\":[{\"codec\":\"OPUS\","
                  "\"lost_3rd_min\":0,\"lost_3rd_max\":4294967295}]},\"rtc.ice_list2\":{\"ice1\":\"127.0.0.1\"}}");
  Text("media_keys", "{\"che.audio.volume_indication\":{\"interval\":200,\"smooth\":3},\"che.nosuch\":1}");
  // Nesting: the deepest taken, one past it, far past it, and the 30 levels
  // that once took a compare that doubled with each level.
  for (int depth : {14, 15, 16, 30, 200}) {
    Text("nested_objects_" + std::to_string(depth),
         "{\"rtc.netob\":" + Nested(depth, "{\"a\":", "1", "}") + "}");
    Text("nested_arrays_" + std::to_string(depth), "{\"rtc.netob\":" + Nested(depth, "[", "1", "]") + "}");
  }
  Text("open_brackets", std::string(4096, '['));
  // Long arrays and wide objects.
  std::string list = "{\"rtc.vocs_list\":[";
  for (int i = 0; i < 2000; ++i) list += std::string(i ? "," : "") + "\"10.0.0." + std::to_string(i % 256) + "\"";
  Text("long_list", list + "]}");
  std::string wide = "{\"rtc.netob\":{";
  for (int i = 0; i < 2000; ++i) wide += "\"k" + std::to_string(i) + "\":{\"a\":[1,2]},";
  Text("wide_object", wide + "\"z\":null}}");
  std::string repeated = "{";
  for (int i = 0; i < 500; ++i) repeated += "\"rtc.vos_port\":" + std::to_string(4000 + i) + ",";
  Text("repeated_key", repeated + "\"rtc.vos_port\":4001}");
  // Not JSON.
  Text("trailing", "{\"rtc.vos_port\":1} {}");
  Text("trailing_comma", "{\"rtc.vos_port\":1,}");
  Text("empty_object", "{}");
  Text("array_text", "[1,2,3]");
}
