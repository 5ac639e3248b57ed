// Options of the desktop capturers. The switches are kept for callers that
// set them; no capturer of ours reads them.
#pragma once

namespace TavixRTC {

class DesktopCaptureOptions {
 public:
  DesktopCaptureOptions() = default;
  static DesktopCaptureOptions CreateDefault() { return DesktopCaptureOptions(); }

  bool use_update_notifications() const { return use_update_notifications_; }
  void set_use_update_notifications(bool value) { use_update_notifications_ = value; }
  bool disable_effects() const { return disable_effects_; }
  void set_disable_effects(bool value) { disable_effects_ = value; }

 private:
  bool use_update_notifications_ = true;
  bool disable_effects_ = true;
};

}  // namespace TavixRTC
