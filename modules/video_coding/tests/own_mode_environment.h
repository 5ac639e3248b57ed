// The engine environment of a call in the system's own video mode, for the
// tests that drive the coding module's halves without an engine.
#pragma once

#include "modules/rtp_rtcp/source/bc/bc_manager.h"

namespace TavixRTC {
namespace test {

class OwnModeEnvironment : public BcEngineEnvironment {
 public:
  int EngineMode() const override { return 0; }
  bool DovnMode() const override { return false; }
  int LocalNetworkType() const override { return 0; }
  int RemoteNetworkType() const override { return 0; }
  bool OwnVideoMode() const override { return true; }
};

}  // namespace test
}  // namespace TavixRTC
