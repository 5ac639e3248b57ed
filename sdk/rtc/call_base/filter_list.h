// Ordered lists of packet filters. A list runs its filters in ascending
// priority; the first non-zero answer ends the walk and is the list's answer;
// an empty list answers 0. The lists do not own their filters.
#pragma once

#include <algorithm>
#include <vector>

#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

template <class Filter>
struct FilterItem {
  Filter* filter = nullptr;
  int priority = 0;
};

template <class Filter>
using FilterList = std::vector<FilterItem<Filter>>;

using AudioFilterList = FilterList<AudioPacketFilter>;
using VideoFilterList = FilterList<VideoPacketFilter>;
using BroadcastFilterList = FilterList<BroadcastPacketFilter>;
using DataStreamFilterList = FilterList<DataStreamPacketFilter>;

// Adds |filter| (when not null) at |priority|.
template <class Filter, class Derived>
void addFilter(FilterList<Filter>& list, Derived* filter, int priority) {
  if (filter) list.push_back(FilterItem<Filter>{static_cast<Filter*>(filter), priority});
}

template <class Filter>
void sortFilters(FilterList<Filter>& list) {
  std::sort(list.begin(), list.end(),
            [](const FilterItem<Filter>& a, const FilterItem<Filter>& b) { return a.priority < b.priority; });
}

// Calls |call(filter)| for each filter in list order until one answers non-zero.
template <class Filter, class Call>
int runFilters(const FilterList<Filter>& list, Call&& call) {
  for (const auto& item : list) {
    int result = call(*item.filter);
    if (result != 0) return result;
  }
  return 0;
}

inline int runFilters(const AudioFilterList& list, audio_packet_t& p) {
  return runFilters(list, [&p](AudioPacketFilter& f) { return f.onFilterAudioPacket(p); });
}
inline int runFilters(const VideoFilterList& list, video_packet_t& p) {
  return runFilters(list, [&p](VideoPacketFilter& f) { return f.onFilterVideoPacket(p); });
}
inline int runFilters(const BroadcastFilterList& list, broadcast_packet_t& p) {
  return runFilters(list, [&p](BroadcastPacketFilter& f) { return f.onFilterBroadcastPacket(p); });
}
inline int runFilters(const DataStreamFilterList& list, data_stream_packet_t& p) {
  return runFilters(list, [&p](DataStreamPacketFilter& f) { return f.onFilterDataStreamPacket(p); });
}
inline int runFilters(const DataStreamFilterList& list, data_stream_rexferred_packet_t& p) {
  return runFilters(list, [&p](DataStreamPacketFilter& f) { return f.onFilterDataStreamRexferredPacket(p); });
}

}  // namespace rtc
}  // namespace tavix
