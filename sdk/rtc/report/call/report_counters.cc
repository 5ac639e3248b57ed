/*
 * Holds the lookup tables that turn counter slots into reported ids, and the arithmetic that folds
 * the samples of a peer figure into one value. Each table is a function-local constant, built on
 * the first call and shared by reference afterwards, so callers may keep the reference. The flat
 * order is copied from the priority table and needs no upkeep of its own. The folding functions
 * keep no state: the caller holds the accumulator and the sample count between calls.
 */
#include "sdk/rtc/report/call/report_counters.h"

#include <algorithm>

#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {

using commons::log;

// Priority decides the order and level decides eligibility, and the two may differ: {30, {16, 15,
// 10}} goes out among the entries of priority 30 but is judged at level 10. A slot must stay below
// kCallCounterCount; the highest used here is 114.
const std::multimap<int32_t, CounterId>& callCounterIds() {
  // {priority, {index, id, level}}, in the servers' order: entries of one
  // priority go out in this order.
  static const std::multimap<int32_t, CounterId> table = [] {
    static const std::pair<int32_t, CounterId> rows[] = {
      {20, {11, 1, 20}}, {20, {12, 2, 20}}, {20, {2, 3, 20}}, {10, {3, 4, 10}},
      {10, {4, 5, 10}}, {10, {5, 6, 10}}, {10, {6, 7, 10}}, {20, {7, 8, 20}},
      {20, {10, 9, 20}}, {20, {24, 10, 20}}, {40, {25, 11, 40}}, {0, {13, 12, 0}},
      {0, {14, 13, 0}}, {5, {15, 14, 5}}, {30, {16, 15, 10}}, {30, {17, 16, 20}},
      {10, {37, 18, 10}}, {5, {18, 19, 5}}, {5, {19, 20, 5}}, {10, {20, 21, 10}},
      {20, {22, 22, 20}}, {20, {23, 23, 20}}, {20, {40, 24, 20}}, {0, {41, 25, 0}},
      {10, {42, 26, 10}}, {10, {43, 27, 10}}, {20, {46, 30, 20}}, {20, {47, 31, 20}},
      {20, {48, 32, 20}}, {20, {49, 33, 20}}, {20, {50, 34, 20}}, {20, {51, 35, 20}},
      {0, {59, 36, 0}}, {0, {60, 37, 0}}, {30, {61, 38, 30}}, {30, {62, 39, 30}},
      {20, {63, 40, 20}}, {20, {64, 41, 20}}, {20, {65, 43, 20}}, {20, {66, 44, 20}},
      {10, {71, 45, 10}}, {20, {67, 46, 20}}, {20, {68, 47, 20}}, {20, {69, 48, 20}},
      {10, {70, 49, 10}}, {10, {74, 171, 10}}, {30, {77, 52, 30}}, {30, {79, 54, 30}},
      {30, {81, 56, 30}}, {30, {82, 57, 30}}, {30, {84, 59, 30}}, {20, {86, 60, 20}},
      {20, {87, 61, 20}}, {10, {88, 62, 10}}, {20, {89, 63, 20}}, {20, {90, 64, 20}},
      {20, {91, 65, 20}}, {20, {92, 66, 20}}, {30, {94, 67, 30}}, {30, {97, 70, 30}},
      {20, {100, 73, 20}}, {20, {103, 76, 20}}, {20, {104, 77, 20}}, {30, {105, 78, 30}},
      {20, {107, 79, 20}}, {30, {108, 80, 30}}, {30, {111, 81, 30}}, {30, {112, 82, 30}},
      {30, {28, 101, 10}}, {30, {29, 102, 30}}, {30, {106, 103, 30}}, {30, {85, 104, 30}},
      {30, {52, 105, 30}}, {30, {53, 106, 30}}, {30, {54, 107, 30}}, {30, {55, 108, 30}},
      {30, {34, 117, 30}}, {30, {35, 118, 30}}, {30, {72, 119, 10}}, {30, {73, 120, 10}},
      {30, {21, 121, 30}}, {20, {30, 126, 20}}, {20, {31, 127, 20}}, {20, {32, 128, 20}},
      {20, {33, 129, 20}}, {20, {109, 130, 20}}, {20, {110, 131, 20}}, {20, {113, 132, 20}},
      {20, {114, 133, 20}}, {10, {56, 134, 10}}, {10, {45, 144, 20}}, {10, {44, 145, 10}},
      {10, {36, 146, 10}}, {0, {8, 147, 0}}, {0, {9, 148, 0}}, {20, {93, 149, 20}},
      {20, {57, 173, 20}}, {20, {58, 174, 20}}, {5, {38, 180, 5}}, {5, {39, 181, 5}},
    };
    std::multimap<int32_t, CounterId> m;
    // The rows are not sorted by priority. With end() as the hint, a row lands behind the earlier
    // rows of the same priority, which is what keeps the table order within one priority.
    for (const auto& r : rows) m.insert(m.end(), r);
    return m;
  }();
  return table;
}

const std::vector<std::pair<int32_t, CounterId>>& callCounterOrder() {
  static const std::vector<std::pair<int32_t, CounterId>> order(callCounterIds().begin(), callCounterIds().end());
  return order;
}

// The second number of each pair is a CounterAlgo value: {91, {10, 2}} is level 10 and keeps the
// maximum, while {152, {0, 3}} is level 0 and sums.
const std::unordered_map<int32_t, PeerCounterProperty>& peerCounterIds() {
  // {id, {level, algorithm}}.
  static const std::unordered_map<int32_t, PeerCounterProperty> table = {
    {83, {10, 0}}, {84, {10, 0}}, {170, {20, 0}}, {75, {20, 0}},
    {85, {20, 1}}, {86, {20, 1}}, {87, {20, 0}}, {88, {20, 0}},
    {89, {20, 0}}, {90, {10, 0}}, {91, {10, 2}}, {92, {10, 0}},
    {93, {10, 0}}, {94, {10, 0}}, {95, {20, 1}}, {96, {20, 1}},
    {135, {20, 0}}, {136, {20, 0}}, {137, {20, 1}}, {138, {20, 1}},
    {98, {10, 2}}, {99, {20, 0}}, {100, {10, 0}}, {172, {10, 0}},
    {109, {20, 1}}, {110, {30, 0}}, {111, {40, 0}}, {112, {40, 0}},
    {139, {10, 0}}, {152, {0, 3}}, {153, {0, 3}}, {154, {0, 3}},
    {155, {0, 3}}, {156, {0, 3}}, {157, {0, 3}}, {158, {0, 3}},
    {159, {0, 3}}, {160, {0, 3}}, {161, {0, 3}}, {162, {0, 3}},
    {163, {0, 3}}, {164, {0, 3}}, {165, {0, 3}}, {166, {0, 3}},
    {167, {0, 3}}, {168, {0, 3}}, {169, {0, 3}}, {175, {0, 3}},
    {176, {0, 3}}, {177, {0, 3}}, {178, {0, 3}}, {122, {20, 0}},
    {123, {30, 0}}, {124, {30, 0}}, {125, {20, 0}}, {200, {20, 0}},
    {201, {20, 0}}, {202, {30, 0}}, {203, {20, 0}}, {204, {20, 0}},
    {205, {30, 0}}, {206, {30, 0}},
  };
  return table;
}

// The first sample is the starting accumulator and never passes through here as a sample. The
// second comes with sampleCount 1, the third with 2.
int64_t calcPeerCounterStat64(int32_t algo, int32_t sampleCount, int64_t sample, int64_t accumulated) {
  int64_t result;
  switch (algo) {
    case COUNTER_ALGO_FIRST:
      result = accumulated;
      break;
    case COUNTER_ALGO_MAX:
      result = std::max(sample, accumulated);
      break;
    case COUNTER_ALGO_SUM:
      result = accumulated + sample;
      break;
    default:
      result = accumulated + sample;
      // An average stays a plain sum until the third sample, then is divided with rounding to the
      // nearest for sums from 0 up. Samples 10, 20 and 32 give 30, then 62, then 63 / 3 = 21.
      // Stopping after two samples leaves the sum, not a mean.
      if (sampleCount == 2) result = (result + 1) / 3;
      break;
  }
  if (commons::log_config::enabled_filters & commons::LOG_FILTER_DEBUG) {
    log(commons::LOG_FILTER_DEBUG, "STAT, type: %d, sigCnt: %d, stat: %lld, calcStat: %lld", algo, sampleCount, static_cast<long long>(sample),
        static_cast<long long>(result));
  }
  return result;
}

int32_t calcPeerCounterStat(int32_t algo, int32_t sampleCount, int32_t sample, int32_t accumulated) {
  // Saturation happens at each step, so a running sum above INT32_MAX is already cut before the
  // third sample is added. Callers expecting such sums keep a 64-bit accumulator with
  // calcPeerCounterStat64 instead.
  return clampCounter(calcPeerCounterStat64(algo, sampleCount, sample, accumulated));
}

}  // namespace rtc
}  // namespace tavix
