// The media engine's event words: the first 33 slots of the voice engine's
// event record, which its audio paths set as things happen. The engine core
// takes them as one copy for its monitors and call statistics.
#pragma once

#include <cstdint>

#include "voice_engine/include/engine_event_data.h"

namespace tavix {
namespace media {

struct ChatEngineEventData {
  static constexpr int kWords = 33;
  uint32_t words[kWords] = {};
};

// A copy of the words as they are now. The record's slots are written by the
// voice engine's own threads, so readers never get a pointer into it.
inline ChatEngineEventData GetEngineEventData() {
  static_assert(ChatEngineEventData::kWords <= TavixRTC::EngineEventData::kSlots,
                "the event words are a prefix of the voice engine's record");
  ChatEngineEventData copy;
  const TavixRTC::EngineEventData& record = TavixRTC::EngineEvents();
  for (int i = 0; i < ChatEngineEventData::kWords; ++i)
    copy.words[i] = static_cast<uint32_t>(record.Get(i));
  return copy;
}

}  // namespace media
}  // namespace tavix
