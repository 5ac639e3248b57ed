/*
 * Posts page requests to an embedded plug-in and checks the responses, console lines and engine
 * calls that follow. The fixture empties the call record and the console after embedding, so what
 * a test finds there comes from its own requests. Command() builds a request and gives back its
 * single response. Engine failures are scripted by the call's name before the request goes out,
 * and the current device or the device lists are changed in fake::world() under its lock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin/tests/plugin_test_util.h"

namespace plugin_test {
namespace {

using nlohmann::json;

class PageMessagesTest : public PluginTest {
 protected:
  // The base class has to load the module first. Embedding makes engine calls of its own, so the
  // records are emptied last; otherwise a check such as Calls().empty() would see the start-up.
  void SetUp() override {
    PluginTest::SetUp();
    instance_ = Embed();
    ASSERT_NE(instance_, 0);
    fake::ClearCalls();
    host_->ClearConsole(instance_);
  }
  // Takes the arguments by value, so adding "type" and "command" leaves the caller's object alone.
  // A request that draws nothing gives a null json, whose "result" equals neither true nor false.
  json Command(const std::string& command, json arguments = json::object()) {
    arguments["type"] = "Request";
    arguments["command"] = command;
    auto responses = Request(instance_, arguments);
    EXPECT_LE(responses.size(), 1u);
    return responses.empty() ? json() : responses[0];
  }
  PP_Instance instance_ = 0;
};

TEST_F(PageMessagesTest, GetAllDevicesListsTheThreeKinds) {
  json response = Command("GetAllDevices");
  json expected = {{"type", "Response"},
                   {"command", "GetAllDevices"},
                   {"devices",
                    {{"audioinput",
                      {{{"label", "Built-in Microphone"}, {"deviceId", "mic-1"}},
                       {{"label", "USB Headset"}, {"deviceId", "mic-2"}}}},
                     {"audiooutput",
                      {{{"label", "Built-in Output"}, {"deviceId", "spk-1"}},
                       {{"label", "USB Headset"}, {"deviceId", "spk-2"}}}},
                     {"videoinput",
                      {{{"label", "FaceTime Camera"}, {"deviceId", "cam-1"}},
                       {{"label", "USB Camera"}, {"deviceId", "cam-2"}}}}}}};
  EXPECT_EQ(response, expected);
}

TEST_F(PageMessagesTest, DeviceWhoseEntryFailsIsSkipped) {
  // The script names the video manager's entry read alone. Neither camera's entry can be read, so
  // the list comes out empty rather than missing, and the microphones keep their two entries.
  fake::Script("video.getDevice", -1);
  json response = Command("GetAllDevices");
  EXPECT_EQ(response["devices"]["videoinput"], json::array());
  EXPECT_EQ(response["devices"]["audioinput"].size(), 2u);
}

TEST_F(PageMessagesTest, MalformedRequestsAreLoggedAndNotAnswered) {
  // The cases follow the checks: an object first, then its type, its command and the command's own
  // argument. Names are matched by exact case, so "request" and "getAllDevices" are refused, and a
  // type that is a number gets the same line as a wrong text.
  struct Case {
    json message;
    const char* error;
  } cases[] = {
      {json::array({1, 2}), "Invalid message: not object."},
      {"GetAllDevices", "Invalid message: not object."},
      {{{"command", "GetAllDevices"}}, "Invalid message: no type."},
      {{{"type", "request"}, {"command", "GetAllDevices"}},
       "Invalid message: only request supported."},
      {{{"type", 1}, {"command", "GetAllDevices"}}, "Invalid message: only request supported."},
      {{{"type", "Request"}}, "Invalid message: no command."},
      {{{"type", "Request"}, {"command", "getAllDevices"}},
       "Invalid message: unknown command (getAllDevices)."},
      {{{"type", "Request"}, {"command", "SetCurrentRecordingDevice"}},
       "Invalid command: SetCurrentRecordingDevice without specificing a deviceId."},
      {{{"type", "Request"}, {"command", "SetCurrentPlaybackDevice"}},
       "Invalid command: SetCurrentPlaybackDevice without specificing a deviceId."},
      {{{"type", "Request"}, {"command", "SetCurrentVideoDevice"}},
       "Invalid command: SetCurrentVideoDevice without specificing a deviceId."},
      {{{"type", "Request"}, {"command", "SetRecordingDeviceVolume"}},
       "Invalid command: SetRecordingDeviceVolume without specificing volume."},
      {{{"type", "Request"}, {"command", "SetPlaybackDeviceVolume"}},
       "Invalid command: SetPlaybackDeviceVolume without specificing volume."},
  };
  for (const Case& c : cases) {
    // Cleared for each case because the check below wants exactly one error line, not one added to
    // those of earlier cases.
    host_->ClearConsole(instance_);
    EXPECT_TRUE(Request(instance_, c.message).empty()) << c.message.dump();
    EXPECT_EQ(Lines(instance_, PP_LOGLEVEL_ERROR), std::vector<std::string>{c.error})
        << c.message.dump();
  }
}

TEST_F(PageMessagesTest, VolumeIsScaledAndRounded) {
  // The device scale is 0 to 255: 0.5 gives 127.5 and rounds to 128, and 0.002 gives 0.51 and
  // rounds to 1. Values slightly outside 0 to 1 pass when they round onto the scale: 1.0019 gives
  // 255.48, so 255, and -0.0019 gives -0.48, so 0.
  struct Case {
    json volume;
    const char* call;
  } cases[] = {{0.5, "setRecordingDeviceVolume(128)"}, {0, "setRecordingDeviceVolume(0)"},
               {1, "setRecordingDeviceVolume(255)"},   {0.002, "setRecordingDeviceVolume(1)"},
               {1.0019, "setRecordingDeviceVolume(255)"}, {-0.0019, "setRecordingDeviceVolume(0)"}};
  for (const Case& c : cases) {
    fake::ClearCalls();
    json response = Command("SetRecordingDeviceVolume", {{"volume", c.volume}});
    EXPECT_EQ(response["result"], true) << c.volume;
    auto calls = fake::Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.call) << c.volume;
  }
  // The volume itself is valid here, so the false result comes from the engine's error code.
  fake::Script("setPlaybackDeviceVolume", -3);
  EXPECT_EQ(Command("SetPlaybackDeviceVolume", {{"volume", 0.25}})["result"], false);
}

// A volume that is not a number, or lies off the device's scale, is refused,
// never read as 0 (a muted device) or as the full volume.
TEST_F(PageMessagesTest, AVolumeThatIsNoNumberOrOffTheScaleAnswersFalseAndCallsNothing) {
  // 1.01 would be 257.55 and -0.01 would be -2.55, which round to 258 and -3, off the scale,
  // unlike the near misses that VolumeIsScaledAndRounded accepts. The text "0.5" is refused too:
  // numbers are not parsed out of strings.
  for (const json& volume : {json("0.5"), json("abc"), json::array({1}), json(true), json(nullptr), json(-5),
                             json(999), json(1.7), json(-3), json(-0.01), json(1.01), json(1e300)}) {
    for (const char* command : {"SetRecordingDeviceVolume", "SetPlaybackDeviceVolume"}) {
      fake::ClearCalls();
      json response = Command(command, {{"volume", volume}});
      EXPECT_EQ(response["result"], false) << command << " " << volume;
      EXPECT_TRUE(fake::Calls().empty()) << command << " " << volume;
    }
  }
}

TEST_F(PageMessagesTest, NotANumberVolumeAnswersFalseAndCallsNothing) {
  // JSON text has no NaN, so the request is built from vars by hand instead of through Command().
  PP_Var request = host_->MakeDictionary();
  // Gives up the caller's references once the dictionary holds its own, so releasing the request
  // later frees everything.
  auto set = [&](const char* key, PP_Var value) {
    PP_Var k = host_->MakeString(key);
    host_->DictionarySet(request, k, value);
    host_->Release(k);
    host_->Release(value);
  };
  set("type", host_->MakeString("Request"));
  set("command", host_->MakeString("SetPlaybackDeviceVolume"));
  PP_Var nan{};
  nan.type = PP_VARTYPE_DOUBLE;
  nan.value.as_double = std::numeric_limits<double>::quiet_NaN();
  set("volume", nan);
  fake::ClearCalls();
  host_->PostMessage(instance_, request);
  host_->Release(request);
  auto responses = host_->Responses(instance_);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["result"], false);
  EXPECT_TRUE(fake::Calls().empty());
}

TEST_F(PageMessagesTest, VolumesAreReadOnTheUnitScale) {
  EXPECT_EQ(Command("GetPlaybackDeviceVolume")["volume"], 1.0);
  EXPECT_DOUBLE_EQ(Command("GetRecordingDeviceVolume")["volume"].get<double>(), 128 / 255.0);
  // A failed read answers "volume" -1/255 in both directions, never "result".
  for (const char* direction : {"Recording", "Playback"}) {
    SCOPED_TRACE(direction);
    fake::Script(std::string("get") + direction + "DeviceVolume", -1);
    json failed = Command(std::string("Get") + direction + "DeviceVolume");
    EXPECT_FALSE(failed.contains("result"));
    ASSERT_TRUE(failed.contains("volume"));
    EXPECT_DOUBLE_EQ(failed["volume"].get<double>(), -1 / 255.0);
  }
}

TEST_F(PageMessagesTest, CurrentDeviceByIdByLabelOrUnknown) {
  // By label: the entry is selected by its id.
  json by_label = Command("GetCurrentRecordingDevice");
  EXPECT_EQ(by_label["deviceId"], "mic-1");
  EXPECT_EQ(fake::Calls().back(), "setRecordingDevice(mic-1)");
  // By id: answered as it is, nothing selected.
  fake::ClearCalls();
  EXPECT_EQ(Command("GetCurrentPlaybackDevice")["deviceId"], "spk-2");
  for (const auto& call : fake::Calls())
    EXPECT_EQ(call.find("setPlaybackDevice"), std::string::npos);
  // Unknown: the text as read.
  {
    std::lock_guard<std::mutex> guard(fake::world().lock);
    fake::world().current_recording = "Bluetooth Mic";
  }
  fake::ClearCalls();
  EXPECT_EQ(Command("GetCurrentRecordingDevice")["deviceId"], "Bluetooth Mic");
  for (const auto& call : fake::Calls())
    EXPECT_EQ(call.find("setRecordingDevice"), std::string::npos);
  // A device plugged in since: found after the next GetAllDevices.
  {
    std::lock_guard<std::mutex> guard(fake::world().lock);
    fake::world().recording.push_back({"Bluetooth Mic", "mic-3"});
  }
  // The answer is ignored; the request is sent for its effect of renewing the list in which labels
  // are looked up.
  Command("GetAllDevices");
  EXPECT_EQ(Command("GetCurrentRecordingDevice")["deviceId"], "mic-3");
  // A failed read is the empty text.
  fake::Script("getDevice", -1);
  EXPECT_EQ(Command("GetCurrentVideoDevice")["deviceId"], "");
}

TEST_F(PageMessagesTest, SetCurrentDevice) {
  EXPECT_EQ(Command("SetCurrentVideoDevice", {{"deviceId", "cam-2"}})["result"], true);
  EXPECT_EQ(fake::Calls().back(), "setDevice(cam-2)");
  fake::ClearCalls();
  // An empty or non-text id is answered with false before any engine call. A missing one is
  // treated differently: it is logged and gets no response, as
  // MalformedRequestsAreLoggedAndNotAnswered shows.
  EXPECT_EQ(Command("SetCurrentVideoDevice", {{"deviceId", ""}})["result"], false);
  EXPECT_EQ(Command("SetCurrentRecordingDevice", {{"deviceId", 7}})["result"], false);
  EXPECT_TRUE(fake::Calls().empty());
  fake::Script("setPlaybackDevice", -2);
  EXPECT_EQ(Command("SetCurrentPlaybackDevice", {{"deviceId", "spk-1"}})["result"], false);
}

}  // namespace
}  // namespace plugin_test
