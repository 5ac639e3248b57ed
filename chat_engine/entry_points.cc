#include "chat_engine/entry_points.h"

#include "chat_engine/chat_engine_impl.h"
#include "chat_engine/parameter_helper.h"
#include "chat_engine/parameters/parameter_collection.h"

namespace {
constexpr const char* kVersion = "2.6.14_f96f14d";
constexpr int kBuild = 154;
constexpr const char* kSourceVersion = "f96f14d";
}  // namespace

extern "C" {

tavix::media::MediaEngineParameterCollection* createParameterCollection(
    tavix::config::IConfigEngine* store) {
  if (store == nullptr) return nullptr;
  return new tavix::media::CheParameterCollection(store);
}

tavix::media::IChatEngine* createChatEngine(tavix::media::MediaEngineParameterCollection* collection,
                                            void*, void*) {
  if (collection == nullptr) return nullptr;
  return new tavix::media::ChatEngine(collection);
}

const char* findChatEngineProfile(const char* model) {
  return tavix::media::profile::findProfile(model);
}

const char* getChatEngineVersion() { return kVersion; }

const char* getChatEngineVersionEx(int* build) {
  if (build != nullptr) *build = kBuild;
  return kVersion;
}

const char* getChatEngineSourceVersion() { return kSourceVersion; }

int validateVideoParameters(int* width, int* height, int* frameRate, int* bitrate, bool flag) {
  // The corrections compare unsigned: a negative value would be read as a
  // huge one and answered with the largest size, rate or bitrate. No value
  // of a video profile is negative, so such a request is refused unchanged.
  if (width == nullptr || height == nullptr || frameRate == nullptr || bitrate == nullptr) return -2;
  if (*width < 0 || *height < 0 || *frameRate < 0 || *bitrate < 0) return -2;
  return tavix::media::ValidateVideoParameters(width, height, frameRate, bitrate, flag);
}

}  // extern "C"
