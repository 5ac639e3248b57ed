// A test fixture for the platform device over a private PulseAudio daemon:
// the daemon started (a failure to start fails the test), this process
// pointed at it, the layer switched to the server's devices, and everything
// put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "platform/coreaudio/pulse_backend.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"
#include "tests/support/pulse_daemon.h"

namespace kolvane {
namespace test {

class PulseBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    for (const std::string& entry : daemon.Environment()) {
      const size_t eq = entry.find('=');
      const std::string key = entry.substr(0, eq);
      if (key != "XDG_RUNTIME_DIR" && key != "HOME" && key != "PULSE_SERVER") continue;
      const char* old = std::getenv(key.c_str());
      if (old) {
        saved_[key] = old;
      } else {
        unset_.push_back(key);
      }
      setenv(key.c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    platform::coreaudio::ResetVirtualDevices();
    ASSERT_TRUE(platform::coreaudio::SelectAudioBackend(platform::coreaudio::AudioBackend::kPulse, 5000));
    ASSERT_TRUE(platform::coreaudio::PulseBackendActive());
  }
  void TearDown() override {
    if (adm) adm->Release();
    adm = nullptr;
    platform::coreaudio::SelectAudioBackend(platform::coreaudio::AudioBackend::kVirtual);
    for (auto& kv : saved_) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    for (auto& key : unset_) unsetenv(key.c_str());
    daemon.Stop();
  }
  void MakeModule(TavixRTC::AudioTransport* transport) {
    adm = TavixRTC::CreateAudioDeviceModule(config, 7, TavixRTC::AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_NE(adm, nullptr);
    adm->AddRef();
    adm->RegisterAudioCallback(transport);
    ASSERT_EQ(adm->Init(), 0);
  }
  // The module's index of the device whose name ends in "(|paName|)" (the
  // default is listed once, at 0, as "default (<its name>)"); -1 if none.
  int Index(bool input, const std::string& paName) {
    const int n = input ? adm->RecordingDevices() : adm->PlayoutDevices();
    for (int i = 0; i < n; i++) {
      char name[128], guid[128];
      if ((input ? adm->RecordingDeviceName(i, name, guid) : adm->PlayoutDeviceName(i, name, guid)) != 0) continue;
      const std::string s = name;
      const std::string suffix = "(" + paName + (i == 0 ? "))" : ")");
      if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) return i;
    }
    return -1;
  }

  PulseDaemon daemon;
  TavixRTC::Config config;
  TavixRTC::AudioDeviceModule* adm = nullptr;

 private:
  std::map<std::string, std::string> saved_;
  std::vector<std::string> unset_;
};

}  // namespace test
}  // namespace kolvane
