// The media engine's exported C entry points. The engine core never links
// against them: its loader looks them up by name in the running process.
#pragma once

#include "chat_engine/trace_service.h"

namespace tavix {
namespace rtc {
class CallContext;
class MediaEngine;
}  // namespace rtc
namespace config {
class IConfigEngine;
}  // namespace config
namespace media {
class IChatEngine;
class MediaEngineParameterCollection;
}  // namespace media
}  // namespace tavix

extern "C" {

// A new trace service with no external callback and the system-log sink off.
tavix::media::ITraceService* createTraceService();

// The media-engine bridge of |call|, freed by the caller through its
// deleting destructor. It reaches the call through the call's packet sender
// (CallContext::mediaPacketSender) and is the call's receive filter.
tavix::rtc::MediaEngine* createMediaEngine(tavix::rtc::CallContext& call);

// The "che." collection registered on |store|; null for a null store.
tavix::media::MediaEngineParameterCollection* createParameterCollection(
    tavix::config::IConfigEngine* store);
// A chat engine bound to |collection|; null for a null collection. The two
// further arguments (the caller's context record) are not used.
tavix::media::IChatEngine* createChatEngine(tavix::media::MediaEngineParameterCollection* collection,
                                            void* unused1, void* unused2);
// The built-in device profile text of |model|, or null.
const char* findChatEngineProfile(const char* model);
const char* getChatEngineVersion();
// Writes the build number to |build| when it is given.
const char* getChatEngineVersionEx(int* build);
const char* getChatEngineSourceVersion();
// Corrects the four values in place; the bits of the corrections made.
int validateVideoParameters(int* width, int* height, int* frameRate, int* bitrate, bool flag);

}  // extern "C"
