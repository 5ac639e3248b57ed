// Answers to the "che." questions that stored values cannot answer: device
// lists and names, volumes, mixing-file positions, camera identity, a user's
// video parameters and the diagnostic counters; the batch query of the
// audio engine's values, the video batch settings, and the built-in device
// profiles.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

#include "chat_engine/include/chat_engine.h"

namespace tavix {
namespace media {

class CheParameterCollection;

class ChatEngineParameterHelper {
 public:
  // |collection| may be null (stored values are then not consulted).
  ChatEngineParameterHelper(IChatEngine* chat, CheParameterCollection* collection);
  ~ChatEngineParameterHelper();
  ChatEngineParameterHelper(const ChatEngineParameterHelper&) = delete;
  ChatEngineParameterHelper& operator=(const ChatEngineParameterHelper&) = delete;

  int setBoolParameter(const char* key, bool value);
  int setIntParameter(const char* key, int value);
  int setNumberParameter(const char* key, double value);
  int setStringParameter(const char* key, const char* value);
  int setObjectParameter(const char* key, const char* json);
  int applyMediaEngineMode(const char* json);

  // 0 with the answer's JSON text in |out|; -22 (|out| untouched) for an
  // unknown or null key, a missing engine, bad arguments or a failed query.
  int getParameter(const char* key, const char* args, std::string& out);
  // The batch query: {"audioEngine":[...]} answered as {"audioEngine":{...}}.
  int getParameters(const char* request, char* buffer, size_t* length);
  // -19 without a video engine; else 0.
  int setVideoParameters(const cJSON* json);

 private:
  // One device entry [index, identifier, name]; null when the query fails.
  cJSON* audioDeviceEntry(int index, bool playout);
  cJSON* audioDeviceList(bool playout);
  cJSON* cameraEntry(int index);
  cJSON* cameraList();
  cJSON* answerFor(const std::string& key, const char* args);

  IChatEngine* chat_;
  CheParameterCollection* collection_;
  cJSON* result_;
};

namespace profile {

// The built-in profile text of the longest matching model prefix, or null.
const char* findProfile(const char* model);

// The process's profile document (locked: any thread may set or read it).
int SetProfile(const cJSON* node);
int SetProfile(const char* text);
int MergeProfile(const cJSON* node);
int MergeProfile(const char* text);
// A copy of the document's compact text ("" when empty).
std::string GetProfile();

}  // namespace profile
}  // namespace media
}  // namespace tavix
