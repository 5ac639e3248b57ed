// The counter tables of the call's reports: which slot of the counter array
// goes out under which id, at which level and in which order, and how three
// samples of a per-peer video figure become one value. The tables are built
// while the program loads and never change.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavix {
namespace rtc {

// Slots of the call's counter array.
constexpr int kCallCounterCount = 115;

struct CounterId {
  int32_t index;  // slot of the counter array
  int32_t id;     // what the report carries
  int32_t level;  // 0: always eligible, else compared with "rtc.report_level"
};

enum CounterAlgo : int32_t {
  COUNTER_ALGO_AVERAGE = 0,
  COUNTER_ALGO_FIRST = 1,
  COUNTER_ALGO_MAX = 2,
  COUNTER_ALGO_SUM = 3,
};

struct PeerCounterProperty {
  int32_t level;
  int32_t algo;
};

enum ROLE_COUNTER_TYPE {
  VIDEO_LOCAL_UPLINK = 0,
  VIDEO_REMOTE_DOWNLINK = 1,
  AUDIO_REMOTE_DOWNLINK = 2,
};

// Priority to entry, in ascending priority; equal priorities keep table order.
const std::multimap<int32_t, CounterId>& callCounterIds();
// The same entries in the same order, laid out flat for the counter cycle's
// walk.
const std::vector<std::pair<int32_t, CounterId>>& callCounterOrder();
// Counter id to its level and algorithm.
const std::unordered_map<int32_t, PeerCounterProperty>& peerCounterIds();

// Saturates a 64-bit figure into a counter value.
inline int32_t clampCounter(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Folds |sample| into |accumulated|; |sampleCount| is how many samples the
// accumulated value already holds beyond the first (1 or 2). Worked in 64
// bits and saturated to 32, so that large samples cannot overflow.
int32_t calcPeerCounterStat(int32_t algo, int32_t sampleCount, int32_t sample, int32_t accumulated);
// The same on a 64-bit accumulator, which keeps the true sum of three
// samples whatever their size.
int64_t calcPeerCounterStat64(int32_t algo, int32_t sampleCount, int64_t sample, int64_t accumulated);

}  // namespace rtc
}  // namespace tavix
