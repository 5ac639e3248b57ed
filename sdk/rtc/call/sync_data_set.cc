/*
 * Holds the version counter and the cached default stream mask, and writes both the mask and the
 * per-peer exceptions out as JSON. Role, profile and peers are read afresh on each
 * generateDataset(), while the mask stays as updateSubscribedStreams() last left it.
 */
#include "sdk/rtc/call/sync_data_set.h"

#include "sdk/rtc/call/call_context.h"

namespace tavix {
namespace rtc {

// call_ is declared before streamType_, so it is already bound when calcSubscribedStreams() reads
// it here.
SyncDataSet::SyncDataSet(CallContext& call) : call_(call), streamType_(calcSubscribedStreams()) {}

unsigned SyncDataSet::calcSubscribedStreams() const {
  return 1u | (call_.params().videoEnabled.value() ? 4u : 0u);
}

void SyncDataSet::incVersion() {
  ++version_;
  call_.signals().syncDataset.emit();
}

void SyncDataSet::updateSubscribedStreams() {
  unsigned now = calcSubscribedStreams();
  if (now == streamType_) return;
  streamType_ = now;
  incVersion();
}

bool SyncDataSet::generateStreamSubscriptions(const std::unordered_map<uint32_t, unsigned>& subscriptions,
                                              commons::cjson::JsonWrapper& array) const {
  bool added = false;
  for (const auto& item : subscriptions) {
    // With a default of 5, a peer at 5 is left out and a peer at 3 is listed.
    if (item.second == streamType_) continue;
    commons::cjson::JsonWrapper pair;
    pair.setArrayType();
    pair.addUIntValueToArray(item.first);
    pair.addUIntValueToArray(item.second);
    array.addItemToArray(pair.release());
    added = true;
  }
  return added;
}

std::string SyncDataSet::generateDataset() const {
  commons::cjson::JsonWrapper set;
  set.setObjectType();
  set.setUIntValue("streamType", streamType_);
  if (call_.params().channelProfile.value() == 1) set.setIntValue("clientRole", call_.clientRole());
  if (IPeerManager* peers = call_.peerManager()) {
    commons::cjson::JsonWrapper list;
    list.setArrayType();
    // With no differing peer the "peers" key is absent, not an empty array.
    if (generateStreamSubscriptions(peers->subscriptions(), list)) set.setArrayValue("peers", list);
  }
  return set.toString(false);
}

}  // namespace rtc
}  // namespace tavix
