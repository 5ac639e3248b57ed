// What a test or a benchmark of the built module sets up to start an engine
// with every server on loopback: the application's start settings in a
// folder of their own, and the environment and home configuration a
// plug-in's own engine reads its servers from.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sdk/rtc/engine/api/rtc_engine.h"
#include "tests/support/local_services.h"
#include "tests/support/temp_dir.h"

namespace kolvane {
namespace test {

// Start settings with a data, log and configuration folder under a new
// folder of this process; the lookups go to |services|.
inline tavix::rtc::RtcEngineContextEx LoopbackEngineContext(tavix::rtc::IRtcEngineEventHandler* events,
                                                           const LocalServices& services, const char* prefix) {
  const std::string base = MakeTempDirForProcess(prefix);
  for (const char* sub : {"/Data", "/Logs", "/Config"}) mkdir((base + sub).c_str(), 0700);
  tavix::rtc::RtcEngineContextEx context;
  context.eventHandler = events;
  context.appId = "0123456789abcdef0123456789abcdef";
  context.dataDir = base + "/Data";
  context.configDir = base + "/Config";
  context.pluginDir = base;
  services.apply(context);
  return context;
}

// The plug-in starts its engine with initialize(): the environment names the
// engine's servers and the home's configuration file its lookup servers.
inline void PointPluginAtLoopback(const LocalServices& services) {
  if (const char* home = std::getenv("HOME")) {
    mkdir((std::string(home) + "/Documents").c_str(), 0700);
    std::ofstream(std::string(home) + "/Documents/tavixsdk.json") << services.lookupParameters();
  }
  tavix::rtc::RtcEngineContextEx servers;
  services.apply(servers);
  setenv("KOLVANE_POLICY_SERVER", servers.policyServer.c_str(), 1);
  setenv("KOLVANE_RECORDING_SERVER", servers.recordingServer.c_str(), 1);
  setenv("KOLVANE_REPORT_SERVER", servers.reportServer.c_str(), 1);
  setenv("KOLVANE_REPORT_DISCOVERY_SERVER", servers.reportDiscoveryServer.c_str(), 1);
}

}  // namespace test
}  // namespace kolvane
