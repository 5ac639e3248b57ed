/*
 * Checks that filters run in ascending priority, that the first non-zero answer ends the run and
 * becomes its result, and that an empty list passes. Each Recorder appends its id to a shared log,
 * so the log shows both who ran and in which order. Filters are added first, then sorted, then
 * run.
 */
#include "sdk/rtc/call_base/filter_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix {
namespace rtc {
namespace {

struct Recorder : AudioPacketFilter {
  Recorder(std::vector<int>* log, int id, int answer) : log(log), id(id), answer(answer) {}
  int onFilterAudioPacket(audio_packet_t&) override {
    log->push_back(id);
    return answer;
  }
  std::vector<int>* log;
  int id;
  int answer;
};

TEST(FilterList, RunsInAscendingPriorityWhateverTheOrderOfAdding) {
  std::vector<int> log;
  Recorder f4(&log, 4, 0), f1(&log, 1, 0), f3(&log, 3, 0);
  AudioFilterList list;
  addFilter(list, &f4, 4);
  addFilter(list, &f1, 1);
  addFilter(list, &f3, 3);
  sortFilters(list);
  audio_packet_t p;
  EXPECT_EQ(runFilters(list, p), 0);
  EXPECT_EQ(log, (std::vector<int>{1, 3, 4}));
}

TEST(FilterList, AStopAtTheFirstReachesNeitherLaterFilter) {
  std::vector<int> log;
  // f1 is added second but has the lowest priority, so its 7 ends the run before 3 and 4.
  Recorder f4(&log, 4, 0), f1(&log, 1, 7), f3(&log, 3, 0);
  AudioFilterList list;
  addFilter(list, &f4, 4);
  addFilter(list, &f1, 1);
  addFilter(list, &f3, 3);
  sortFilters(list);
  audio_packet_t p;
  EXPECT_EQ(runFilters(list, p), 7);
  EXPECT_EQ(log, (std::vector<int>{1}));
}

TEST(FilterList, EmptyListAndNullFilterPass) {
  AudioFilterList list;
  addFilter(list, static_cast<Recorder*>(nullptr), 2);
  EXPECT_TRUE(list.empty());
  audio_packet_t p;
  EXPECT_EQ(runFilters(list, p), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
