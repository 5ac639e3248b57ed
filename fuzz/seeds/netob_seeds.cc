// Seeds of the network-observer fuzz targets: packed status records of every
// uri, framed as the payload driver reads them, and the built-in tactics
// table written as its configuration.
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "sdk/protocol/netob_messages.h"
#include "sdk/rtc/netob/tactics.h"

namespace {

using namespace tavix::rtc;

// Each record is preceded by its length in one byte, so a record has to stay within 255 bytes for
// the two to agree. Head 1 with records of 3 and 2 bytes gives 1, 3, three bytes, 2, two bytes;
// with no records only the head is left.
std::vector<uint8_t> framed(uint8_t head, const std::vector<std::string>& records) {
  std::vector<uint8_t> out{head};
  for (const std::string& r : records) {
    out.push_back(static_cast<uint8_t>(r.size()));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Row strings go between the quotes unescaped, so a quote or backslash in the table would break
// the JSON. The opening text already holds members, which is why each list can start with a comma.
std::string builtInTable() {
  netob::TacticsTable t(netob::kCommunicationTactics);
  t.initTactics();
  std::string json = "{\"version\":\"seed\",\"allowDualLink\":true,\"goodDaulLink\":20,\"badDUalLink\":40";
  const std::pair<const char*, const std::vector<netob::LastMileTactics>*> lists[] = {
      {"beckon", &t.beckon}, {"beckonVideo", &t.beckonVideo}, {"beckonPoorDev", &t.beckonPoorDev}};
  for (const auto& l : lists) {
    json += std::string(",\"") + l.first + "\":[";
    bool first = true;
    for (const auto& r : *l.second) {
      // The comma goes before every row but the first, so an empty list comes out as [].
      if (!first) json += ",";
      first = false;
      json += "{\"verdon\":\"" + r.verdon + "\",\"version\":\"" + r.version + "\",\"local_net_type\":\"" +
              r.local_net_type + "\",\"peer_net_type\":\"" + r.peer_net_type + "\",\"codec\":\"" + r.codec +
              "\",\"lost_3rd_min\":" + std::to_string(r.lost_3rd_min) +
              ",\"lost_3rd_max\":" + std::to_string(r.lost_3rd_max) +
              ",\"frame_count\":" + std::to_string(r.frame_count) +
              ",\"frame_interleave\":" + std::to_string(r.frame_interleave) +
              ",\"silence_duration\":" + std::to_string(r.silence_duration) +
              ",\"min_jitter\":" + std::to_string(r.min_jitter) + "}";
    }
    json += "]";
  }
  return json + "}";
}

}  // namespace

KOLVANE_FUZZ_SEEDS(netob) {
  protocol::netob::p_lastmile_ob ob;
  ob.uid = 9;
  ob.netType = 2;
  ob.ob.PkLst = 35;
  ob.ob.dQos = 10;
  protocol::netob::p_lastmile_video_ob v;
  v.uid = 9;
  protocol::netob::p_lastmile_audio_stat a;
  a.uid = 9;
  a.recv.resize(2);
  protocol::netob::p_lastmile_video_stat s;
  s.uid = 9;
  s.recv.resize(1);
  std::string obBytes = protocol::pack_to_string(ob);
  std::string videoBytes = protocol::pack_to_string(v);
  // The third record is cut to at most 40 bytes before framing, so its length byte still matches
  // what follows: the framing holds and only the record's content is short.
  kolvane::fuzz::WriteSeed("netob_payload_fuzzer", "audio_status",
                           framed(0, {obBytes, obBytes, obBytes.substr(0, 40)}));
  kolvane::fuzz::WriteSeed("netob_payload_fuzzer", "video_status", framed(0, {videoBytes, obBytes}));
  kolvane::fuzz::WriteSeed("netob_payload_fuzzer", "statistics",
                           framed(1, {protocol::pack_to_string(a), protocol::pack_to_string(s)}));
  std::string table = builtInTable();
  kolvane::fuzz::WriteSeed("netob_config_fuzzer", "built_in_table", std::vector<uint8_t>(table.begin(), table.end()));
  // The one row has two members, beckonVideo is empty and beckonPoorDev is absent, so the reader
  // meets missing keys as well as an empty list.
  std::string small = R"({"beckon":[{"codec":"OPUS","lost_3rd_max":99}],"beckonVideo":[]})";
  kolvane::fuzz::WriteSeed("netob_config_fuzzer", "short_chain", std::vector<uint8_t>(small.begin(), small.end()));
}
