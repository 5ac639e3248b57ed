// The versioned description of what this client wants from the media server:
// the stream kinds it subscribes to by default (bits 1 audio, 2 low video,
// 4 high video), its client role in a live broadcast, and the peers for which
// it wants something else. Each change raises the version and emits the
// call's syncDataset signal, which the media-server client answers by sending
// the set.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "sdk/commons/json_wrapper.h"

namespace tavix {
namespace rtc {

class CallContext;

class SyncDataSet {
 public:
  explicit SyncDataSet(CallContext& call);

  uint32_t version() const { return version_; }
  uint32_t streamType() const { return streamType_; }

  // 1, plus 4 while video is enabled.
  unsigned calcSubscribedStreams() const;
  void clear() { version_ = 0; }
  void incVersion();
  // Recomputes the default subscription; a change raises the version.
  void updateSubscribedStreams();
  std::string generateDataset() const;
  // Appends [uid, subscription] for each peer that differs from the default;
  // true when it appended one.
  bool generateStreamSubscriptions(const std::unordered_map<uint32_t, unsigned>& subscriptions,
                                   commons::cjson::JsonWrapper& array) const;

 private:
  CallContext& call_;
  uint32_t version_ = 0;
  uint32_t streamType_;
};

}  // namespace rtc
}  // namespace tavix
