// A bounded store of sent packets, oldest first, under all three resend
// caches. A key stored again moves to the newest end with its new record, so
// age order always follows the list. At 300 entries a new key evicts the
// oldest; a sweep removes entries of 3000 ms and older, at most every 1001 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

namespace tavix {
namespace commons {

template <class Key, class Record>
class packet_cache {
 public:
  static constexpr size_t kCapacity = 300;
  static constexpr uint64_t kMaxAgeMs = 3000;
  static constexpr uint64_t kSweepIntervalMs = 1001;

  void set_entry(const Key& key, Record&& record) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      entries_.erase(found->second);
      index_.erase(found);
    } else if (entries_.size() >= kCapacity) {
      index_.erase(entries_.front().first);
      entries_.pop_front();
    }
    entries_.emplace_back(key, std::move(record));
    index_[key] = std::prev(entries_.end());
  }

  const Record* get_entry(const Key& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }

  // Removes, from the oldest end, entries whose sent time is |kMaxAgeMs| or
  // more before |now|; nothing when the last sweep was less than
  // |kSweepIntervalMs| ago.
  void sweep(uint64_t now) {
    if (last_sweep_ != 0 && now - last_sweep_ < kSweepIntervalMs) return;
    while (!entries_.empty() && now >= entries_.front().second.sent_ts &&
           now - entries_.front().second.sent_ts >= kMaxAgeMs) {
      index_.erase(entries_.front().first);
      entries_.pop_front();
    }
    last_sweep_ = now;
  }

  size_t size() const { return entries_.size(); }

 private:
  std::list<std::pair<Key, Record>> entries_;
  std::unordered_map<Key, typename std::list<std::pair<Key, Record>>::iterator> index_;
  uint64_t last_sweep_ = 0;
};

}  // namespace commons
}  // namespace tavix
