// The call's links to media servers: turns each channel-lookup result into
// servers for the selector, keeps the wanted number of links alive, watches
// their logins with a join timer, moves a failing link on to the next server,
// shuts links down when the network changes, and hands every outgoing message
// of the call to all links. Holds the call's channel-lookup client. Engine
// thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/call_lookup_services.h"
#include "sdk/rtc/call/lookup_services.h"
#include "sdk/rtc/call/vocs_client.h"
#include "sdk/rtc/call/vos_client.h"
#include "sdk/rtc/call/vos_selector.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class CallManager;

class VosController : public IVosController, public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr int kJoinTimerMs = 500;
  static constexpr unsigned kJoinTimeoutMs = 1500;
  static constexpr uint64_t kControlHoldMs = 30000;

  // |services| gives sockets, timers and the network's facts; it must
  // outlive the controller.
  VosController(CallManager& manager, LookupServices& services, const VosClientInfo& info);
  ~VosController() override;
  VosController(const VosController&) = delete;
  VosController& operator=(const VosController&) = delete;

  // IVosController.
  int sendAudioPacket(audio_packet_t& p) override;
  int sendVideoPacket(video_packet_t& p) override;
  int sendBroadcastPacket(broadcast_packet_t& p) override;
  int sendBroadcastPacket_compat(std::string&& message) override;
  int sendVideoRtcpPacket(std::string&& message) override;
  int sendStreamMessage(data_stream_packet_t& p) override;
  int sendStreamMessageSync(data_stream_sync_packet_t& p) override;
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak) override;
  int sendUserReport(const commons::packet& report) override;
  int sendVideoRexferReq4(unsigned uid, unsigned requestValue, int count, const unsigned short* sequences,
                          unsigned char streamType) override;
  int sendClientRoleChangeReq() override;
  bool joined() const override;
  int getRtt() const override;
  int activeLinkCount() const override { return getActiveLinkCount(); }
  void setMaxLinkCount(int count) override;
  int shutdownLink(int linkId) override;

  int getActiveLinkCount() const;
  int joinVos(VosClient* link, bool refresh);
  void reinitializeVoses();
  void shutdownVos(VosClient* link);
  void shutdownAllVoses();
  bool checkVosConnection();
  void disableAutoVosControl(int ms);
  // The automatic dual-link control; nothing drives it by timer.
  void onTimerCtrlVos();
  void ctrlDualVos(VosClient* first, VosClient* second);
  bool isAllowedDualVos() const;
  void onJoinVosSuccess(VosClient* link);

  // Slots.
  void onVocsEvent(const signal::VocsEventData& result);
  void onVosEvent(const signal::VosEventData& event);
  void onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType);
  void onDns64Responsed();
  void onListenerAudioStat(unsigned uid, const protocol::simple_receive_stat_data& stat);
  void onListenerVideoStat(unsigned uid, const protocol::simple_receive_stat_data& stat);
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2&);
  void onVideoStat(const protocol::PVideoStats& stats);
  void onTimerJoinVos();

  const std::list<std::unique_ptr<VosClient>>& links() const { return links_; }
  VosClient* link(int linkId) const;
  VosSelector& selector() { return selector_; }
  VocsClient& lookup() { return lookup_; }
  int maxLinkCount() const { return maxLinks_; }
  bool hasJoinTimer() const { return joinTimer_ != nullptr; }
  uint64_t controlHold() const { return controlHold_; }

 private:
  void addVos();
  int allocLinkId() const;
  void ensureJoinTimer();
  void onChannelModeChanged();
  void handleLinkEvent(VosClient* link, uint32_t code, uint32_t serverCode);
  // Hands a message to every link, oldest first; the last link's result.
  template <typename Send>
  int toEveryLink(Send&& send);

  CallManager& manager_;
  CallContext& call_;
  LookupServices& services_;
  VosClientInfo info_;
  VocsClient lookup_;
  VosSelector selector_;
  std::list<std::unique_ptr<VosClient>> links_;
  std::unique_ptr<commons::timer_base> joinTimer_;
  std::unique_ptr<commons::timer_base> controlTimer_;
  uint64_t controlHold_ = 0;
  int maxLinks_ = 1;
};

// The controller of a call in a running engine, with the lookup services it
// builds on the call and the engine's part; for the component factory's
// createVosController.
std::unique_ptr<IVosController> makeVosController(CallManager& manager, LookupEngine& engine,
                                                  const VosClientInfo& info);

}  // namespace rtc
}  // namespace tavix
