// Drives the "che." collection, the chat engine's parameter queries and the
// engine-mode switch from bytes, on the real parameter store, and checks that
// the readers' copy always equals what the store holds. Shared by the seeded
// test and the libFuzzer target.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chat_engine/chat_engine_impl.h"
#include "chat_engine/entry_points.h"
#include "chat_engine/parameters/parameter_collection.h"
#include "chat_engine/tests/fake_media_engines.h"
#include "fuzz/fuzz_input.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace media {
namespace testing {

// DriveParameters installs this maker and the next one in mediaEngineMakers() before it creates
// the chat engine. Both ignore their arguments and hand back a new fake, so a run needs no real
// media engine.
inline IAudioEngine* DriverAudio(MediaEngineContext&, IChatEngineObserver*) {
  return new FakeAudioEngine();
}
inline IVideoEngine* DriverVideo(MediaEngineContext&, IChatEngineObserver*, void*) {
  return new FakeVideoEngine();
}

// Aborts (a finding) when the copy of |h|'s key differs from the store.
inline void CheckCopy(const CheParameterCollection& c, config::ExternalParameterBase& h) {
  // Values are compared when both sides have one. A key that just one side holds passes, because
  // |same| starts out true.
  config::AnyValue stored;
  MediaEngineParameterCollection::Value copy;
  const bool hasStored = h.read(stored);
  const bool hasCopy = c.GetValue(h.key(), &copy);
  bool same = true;
  if (hasStored && hasCopy) {
    switch (stored.type) {
      case config::AnyValue::BOOL:
        same = std::get_if<bool>(&copy) && *std::get_if<bool>(&copy) == stored.value.boolValue;
        break;
      case config::AnyValue::INT:
        same = std::get_if<int>(&copy) && *std::get_if<int>(&copy) == stored.value.intValue;
        break;
      case config::AnyValue::UINT:
        // The copy holds an unsigned value as an int, so it is cast back before comparing:
        // 4294967295 is kept as -1 and the cast gives 4294967295 again.
        same = std::get_if<int>(&copy) &&
               static_cast<unsigned>(*std::get_if<int>(&copy)) == stored.value.uintValue;
        break;
      case config::AnyValue::DOUBLE: {
        const double* d = std::get_if<double>(&copy);
        // NaN differs from itself, so a plain == would report two NaN values as a mismatch. The
        // second half accepts the case where both sides are NaN.
        same = d && (*d == stored.value.doubleValue || (*d != *d && stored.value.doubleValue != stored.value.doubleValue));
        break;
      }
      case config::AnyValue::TEXT:
        same = std::get_if<std::string>(&copy) &&
               *std::get_if<std::string>(&copy) == stored.value.textValue;
        break;
      case config::AnyValue::JSON:
        // The copy keeps a JSON value as its unformatted text, so the stored tree is printed the
        // same way and the two strings are compared. A null tree is not compared, while a failed
        // print counts as a difference.
        if (stored.value.jsonValue != nullptr) {
          char* text = cJSON_PrintUnformatted(stored.value.jsonValue);
          same = text != nullptr && std::get_if<std::string>(&copy) &&
                 *std::get_if<std::string>(&copy) == text;
          cJSON_free(text);
        }
        break;
    }
  }
  if (!same) {
    fprintf(stderr, "copy of %s differs from the store\n", h.key());
    abort();
  }
}

// Builds driver inputs: the two start flags, then steps.
class DriverInput {
 public:
  // DriveParameters reads these two flags before the first step, to decide on init and initVideo.
  // They must stay first in the bytes.
  DriverInput(bool init, bool initVideo) {
    bytes_.push_back(init);
    bytes_.push_back(initVideo);
  }
  // Key |index| of the table gets |value| (op 0); op 1 to 5 with a text.
  DriverInput& step(uint32_t index, uint32_t op, const std::string& text, uint32_t number = 0,
                    bool flag = true) {
    // The order of writes here mirrors the reads in DriveParameters: key index, op, then what that
    // op takes. A change to one side needs the same change to the other, or the later steps are
    // read out of place.
    put(index);
    put(op);
    // For getParameters |number| is the buffer length, and |flag| says whether a buffer is passed
    // at all.
    if (op == 2) {
      putText(text);
      put(number);
      bytes_.push_back(flag);
    } else if (op == 3) {
      // For getParameter |number| picks an entry of kGetKeys and so comes before the text, which
      // is the argument. |flag| says whether that argument is passed or null.
      put(number);
      putText(text);
      bytes_.push_back(flag);
    } else if (op == 4) {
      bytes_.push_back(flag);
      bytes_.push_back(flag);
      bytes_.push_back(!flag);
    } else {
      putText(text);
    }
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void put(uint32_t v) {
    // Writes the low byte first: 300 is 0x12C and becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void putText(const std::string& t) {
    put(static_cast<uint32_t>(t.size()));
    bytes_.insert(bytes_.end(), t.begin(), t.end());
  }
  std::vector<uint8_t> bytes_;
};

// The index of |key| in the table.
inline uint32_t KeyIndex(const char* key) {
  for (size_t i = 0; i < kCheKeyCount; ++i)
    if (std::string(kCheKeys[i].key) == key) return static_cast<uint32_t>(i);
  // A key that is not in the table gives 0, the same answer as for the table's first entry.
  return 0;
}

// Inputs that reach every road: a value of each JSON kind for keys of each
// type, a raw multi-key text, batch and single queries, a connection and
// engine modes.
inline std::vector<std::vector<uint8_t>> DriverSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // 4294967295 fits an unsigned but not an int, and 1e300 lies far outside both, so the numbers
  // also reach the edges of the conversions.
  const char* values[] = {"true", "17", "-3", "4294967295", "2.5", "\"text\"", "{\"a\":[1,2]}", "null",
                          "[1]", "1e300"};
  for (const char* key : {"che.audio.mute_me", "che.audio.codec.bitrate", "che.video.peer.stop_render",
                          "che.audio.targetAngle", "che.audio.codec.name", "che.video.setstream",
                          "che.video.live.default_min_delay", "che.audio.codec.hq", "che.engine_mode",
                          "che.audio.start_recording"}) {
    // One input per key, with all ten values set in turn on the same store, so each value after
    // the first meets whatever the earlier ones left.
    DriverInput in(true, true);
    for (const char* v : values) in.step(KeyIndex(key), 0, v);
    seeds.push_back(in.bytes());
  }
  // This input leaves out initVideo, so its steps run without that call. The lengths 10 and 300
  // try a short buffer and the largest one the driver asks for.
  seeds.push_back(DriverInput(true, false)
                      .step(0, 1, R"({"che.audio.mute_me":true,"che.engine_mode":{"mode":2,"videoEnabled":true},"che.audio.codec.hq":{"fullband":true,"stereo":true,"fullBitrate":true}})")
                      .step(0, 2, R"({"audioEngine":["codecCount","playoutDevices",["playoutDeviceName",1],"codecs"]})", 10)
                      .step(0, 2, R"({"audioEngine":[{"video":{}}]})", 300)
                      .step(0, 3, "[0]", 1)
                      .step(0, 3, "12345", 5)
                      .step(KeyIndex("che.video.switch_view_by_uid"), 0, R"({"first":1})")
                      .step(KeyIndex("che.video.switch_view_by_uid"), 4, "")
                      .step(0, 5, R"({"mode":4})")
                      .bytes());
  return seeds;
}

inline void DriveParameters(const uint8_t* data, size_t size) {
  static const char* const kGetKeys[] = {
      "che.audio.enum_playback", "che.audio.get_playback_device_name",
      "che.audio.get_recording_device_name", "che.audio.get_playback_device",
      "che.video.local.get_camera_name", "che.video.user.params", "che.video.local.get_camera_id",
      "che.audio.output.volume", "che.audio.game.sound.cancellation", "che.jtag.data"};
  kolvane::fuzz::FuzzInput in(data, size);
  // The makers are shared by the whole process. The copy taken here is put back at the end, after
  // the inner block has destroyed everything that could use the fakes.
  MediaEngineMakers saved = mediaEngineMakers();
  mediaEngineMakers().createAudioEngine = DriverAudio;
  mediaEngineMakers().createVideoEngine = DriverVideo;
  {
    // The store is declared first and so outlives the collection built on it, which is released by
    // hand before the block ends.
    rtc::RtcParameters store(nullptr);
    CheParameterCollection* collection =
        static_cast<CheParameterCollection*>(createParameterCollection(&store));
    IChatEngine* chat = createChatEngine(collection, nullptr, nullptr);
    if (in.ReadBool()) chat->init(nullptr);
    if (in.ReadBool()) chat->initVideo();
    config::ExternalParameterHasSlots owner;
    // The cap of 64 steps bounds the time of one run, however long the input is.
    for (int step = 0; step < 64 && !in.empty(); ++step) {
      config::ExternalParameterBase& h =
          *collection->find(kCheKeys[in.ReadRange(0, static_cast<uint32_t>(kCheKeyCount - 1))].key);
      switch (in.ReadRange(0, 5)) {
        case 0: {
          // One key with a value text from the bytes.
          const std::string value = in.ReadString(64);
          // The value text is pasted in unquoted and unchecked, so the bytes can form a number, an
          // object, further keys or broken JSON. With 17 the store gets
          // {"che.audio.codec.bitrate":17}.
          store.setParameters(("{\"" + std::string(h.key()) + "\":" + value + "}").c_str());
          break;
        }
        case 1:
          store.setParameters(in.ReadString(256).c_str());
          break;
        case 2: {
          const std::string request = in.ReadString(256);
          size_t length = in.ReadRange(0, 300);
          // One byte more than the length passed in, so a length of 0 still gives a real one-byte
          // buffer.
          std::vector<char> buffer(length + 1);
          chat->getParameters(request.c_str(), in.ReadBool() ? buffer.data() : nullptr, &length);
          break;
        }
        case 3: {
          const char* key = kGetKeys[in.ReadRange(0, sizeof(kGetKeys) / sizeof(kGetKeys[0]) - 1)];
          const std::string args = in.ReadString(64);
          util::AutoPtr<util::IString> result;
          chat->getParameter(key, in.ReadBool() ? args.c_str() : nullptr, result);
          break;
        }
        case 4: {
          using Observer = config::ExternalParameterHelperWithObserver<const void*>;
          using Trigger = config::ExternalTriggerParameterHelperWithObserver<const void*>;
          // Printing walks the whole tree the callback receives, so a node that was already freed
          // would show up under a sanitizer.
          auto fn = [](const void* const& v) {
            char* t = cJSON_PrintUnformatted(static_cast<const cJSON*>(v));
            cJSON_free(t);
            return 0;
          };
          // A cast that fails also skips its ReadBool, so the key's type decides how many flags
          // this step takes from the input.
          if (auto* o = dynamic_cast<Observer*>(&h)) o->connect(&owner, fn, nullptr, in.ReadBool());
          if (auto* t = dynamic_cast<Trigger*>(&h)) t->connect(&owner, fn, nullptr, in.ReadBool());
          // Without the disconnect the connection stays, and later steps can set values while a
          // callback is attached.
          if (in.ReadBool()) owner.disconnectAll();
          break;
        }
        default: {
          // Text that does not parse gives a null node, which is passed on as it is; cJSON_Delete
          // accepts null as well.
          cJSON* node = cJSON_Parse(in.ReadString(64).c_str());
          collection->setupMediaEngineMode(node);
          cJSON_Delete(node);
          break;
        }
      }
      CheckCopy(*collection, h);
    }
    // A step checks just its own key, but a raw text can set several at once. This last pass
    // compares the whole table.
    for (size_t i = 0; i < kCheKeyCount; ++i) CheckCopy(*collection, *collection->find(kCheKeys[i].key));
    // The slots are disconnected while the parameters they are connected to still exist, so this
    // comes before the collection's release.
    owner.disconnectAll();
    chat->release();
    collection->release();
  }
  mediaEngineMakers() = saved;
}

}  // namespace testing
}  // namespace media
}  // namespace tavix
