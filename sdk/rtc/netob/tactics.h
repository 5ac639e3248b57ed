// The audio tactics of the network observers: the rows that name, for an
// application, an SDK version, both ends' network types and a band of loss,
// the codec, the multi-frame packing, the hold time and the minimum playout
// delay; the three ordered lists each observer keeps (built in, replaceable
// through "rtc.netob"); and the choice of one row for a measured loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavix {
namespace rtc {
namespace netob {

struct LastMileTactics {
  LastMileTactics() { reset(); }
  LastMileTactics(std::string verdonValue, std::string versionValue, std::string localNet, std::string peerNet,
                  std::string codecName, uint32_t lostMin, uint32_t lostMax, uint32_t frames, uint32_t interleave,
                  uint32_t silence, uint32_t jitter)
      : verdon(std::move(verdonValue)),
        version(std::move(versionValue)),
        local_net_type(std::move(localNet)),
        peer_net_type(std::move(peerNet)),
        codec(std::move(codecName)),
        lost_3rd_min(lostMin),
        lost_3rd_max(lostMax),
        frame_count(frames),
        frame_interleave(interleave),
        silence_duration(silence),
        min_jitter(jitter) {}

  void reset();
  // lost_3rd_min < loss <= lost_3rd_max.
  bool covers(uint32_t loss) const { return lost_3rd_min < loss && loss <= lost_3rd_max; }
  bool operator==(const LastMileTactics& o) const;
  bool operator!=(const LastMileTactics& o) const { return !(*this == o); }

  std::string verdon;
  std::string version;
  std::string local_net_type;
  std::string peer_net_type;
  std::string codec;
  std::string ext;  // why the row was chosen; empty in stored rows
  uint32_t lost_3rd_min = 0;
  uint32_t lost_3rd_max = 0;
  uint32_t frame_count = 1;
  uint32_t frame_interleave = 0;
  uint32_t silence_duration = 5;  // seconds
  uint32_t min_jitter = 0;        // ms
};

// What the choice looks at besides the loss and the keys.
struct TacticsState {
  bool webModePeer = false;
  bool localPoorDevice = false;
  bool peerPoorDevice = false;
  bool sendingVideo = false;
  bool videoStatSeen = false;
  size_t peerCount = 0;
};

// Where the two observers differ in the table's neighbourhood.
struct TacticsPolicy {
  uint32_t badDualLinkDefault;
  bool knowsAac;  // HWAAC and HEAAC have codes
};
extern const TacticsPolicy kCommunicationTactics;
extern const TacticsPolicy kBroadcastingTactics;

class TacticsTable {
 public:
  static constexpr size_t kBuiltInBeckon = 15;
  static constexpr size_t kBuiltInBeckonVideo = 13;
  static constexpr size_t kBuiltInBeckonPoorDev = 4;

  explicit TacticsTable(const TacticsPolicy& policy);

  // Appends the built-in rows to the three lists.
  void initTactics();
  // Reads an "rtc.netob" JSON text (empty: none) into the settings and lists.
  void parseConfig(const std::string& json, bool localPoorDevice = false);
  // The row for |lossRate| under |state|, copied into |tactics| with its
  // mode tag; false (|tactics| unchanged) when no row fits.
  bool getLastMileTactics(uint32_t lossRate, const TacticsState& state, LastMileTactics& tactics) const;
  uint32_t codecCode(const std::string& codec) const;

  std::vector<LastMileTactics> beckon;
  std::vector<LastMileTactics> beckonVideo;
  std::vector<LastMileTactics> beckonPoorDev;
  std::string configVersion = "20150101-0000";
  bool allowDualLink = true;
  uint32_t goodDualLink = 20;
  uint32_t badDualLink;

 private:
  const TacticsPolicy& policy_;
};

// The table's key word of a network type: "WIFI", "2G", "3G", "4G", "NULL".
std::string netTypeWord(int networkType);
// Converts a JSON number to the 32-bit fields: saturated to 64 bits first,
// then its low 32 bits (so -1 becomes 4294967295); NaN is 0.
uint32_t configNumber(double value);

}  // namespace netob
}  // namespace rtc
}  // namespace tavix
