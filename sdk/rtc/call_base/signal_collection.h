// The event fabric of a call: the 46 signals through which the components of
// the call layer, the engine, the media-engine bridge and reporting talk
// without knowing one another. The call context owns one collection for the
// life of the engine; components connect in their constructors (with
// themselves as slot owner) and disappear from the signals when destroyed.
// Every connect, disconnect and emit happens on the engine thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sdk/commons/socket_address.h"
#include "sdk/commons/task_queue.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/rtc/call_base/signal_data.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

// The thread::st policy is fixed here for all members, which fits the rule that signals are used
// on the engine thread alone. A const reference in Args hands each slot the emitter's own record,
// not a copy.
template <class... Args>
using call_signal = sigslot::signal<sigslot::thread::st, Args...>;

// The members are declared (and so constructed) in this fixed order and
// destroyed in the reverse order; each disconnects all its slots first.
struct SignalCollection {
  using address_map = std::map<commons::address_info_v2, commons::address_info_v2>;
  using address_list = std::vector<commons::address_info_v2>;
  using u64 = unsigned long long;

  // Has to be spelled out, because declaring a copy constructor, even a deleted one, suppresses
  // the implicit default constructor.
  SignalCollection() = default;
  // Declaring the copy operations also suppresses the implicit moves, so a collection stays at one
  // address for its whole life and its connections cannot be duplicated or transferred.
  SignalCollection(const SignalCollection&) = delete;
  SignalCollection& operator=(const SignalCollection&) = delete;

  // The numbers at the right follow the declaration order. A member inserted in the middle would
  // shift the numbers after it and change the order of construction and destruction.
  call_signal<const protocol::CmdJoinChannel&> joinChannel;                          // 0
  call_signal<> refreshVosList;                                                        // 1
  // Answers and time-outs share this signal; a slot tells them apart by which of server and
  // timedOutServers is null. Copying the record copies these two pointers, not the addresses
  // behind them, so a slot that keeps the addresses copies them too.
  call_signal<const signal::VocsEventData&> vocsEvent;                                 // 2
  // Logins and failures of a link both arrive here, so a slot checks code first: 0 means logged
  // in, 106 for example does not.
  call_signal<const signal::VosEventData&> vosEvent;                                   // 3
  call_signal<> findVos;                                                               // 4
  call_signal<> leaveChannel;                                                          // 5
  call_signal<int> joinedChannel;                                                      // 6 link id
  // Same signature as peerOffline, but the int means something else. A slot connected to the wrong
  // one compiles and takes a reason for a time.
  call_signal<unsigned int, int> peerJoined;                                           // 7 uid, elapsed
  call_signal<unsigned int, int> peerOffline;                                          // 8 uid, reason
  call_signal<unsigned int, bool> peerMuteAudio;                                       // 9
  call_signal<unsigned int, bool> peerMuteVideo;                                       // 10
  call_signal<unsigned int, bool> peerEnableVideo;                                     // 11
  call_signal<int> signalStrength;                                                     // 12
  call_signal<unsigned int, const protocol::simple_receive_stat_data&> audioListenerStat;  // 13
  call_signal<unsigned int, const protocol::simple_receive_stat_data&> videoListenerStat;  // 14
  call_signal<unsigned int, int, int> audioVideoSync;                                  // 15
  call_signal<unsigned int, unsigned short, const protocol::simple_receive_stat_data&>
      dataStreamListenerStat;                                                          // 16
  call_signal<const protocol::PAudioReport_v4&, const signal::AudioReportData2&> audioStat;  // 17
  call_signal<const protocol::PVideoStats&> videoStat;                                 // 18
  call_signal<int, const signal::VosQosData&> vosQosStat;                              // 19
  call_signal<int, const protocol::PSpeakerReport&> speakerStat;                       // 20
  call_signal<int, const protocol::PPresenterReport&> presenterStat;                   // 21
  call_signal<bool, int, int> networkChanged;                                          // 22
  // The arguments are plain scalars that convert to one another, so an emitter that swaps two of
  // them gets no compile error.
  call_signal<bool, unsigned int, int, int, int> firstVideoFrame;                      // 23
  call_signal<unsigned int, int, int, int> remoteFirstVideoFrameDecoded;               // 24
  call_signal<unsigned int, int> switchVideoStream;                                    // 25
  call_signal<unsigned int, int, int, int, u64, u64> switchVideoStreamReport;          // 26
  call_signal<bool> enableAudio;                                                       // 27
  call_signal<bool> enableVideo;                                                       // 28
  call_signal<bool> muteAllPeersAudio;                                                 // 29
  call_signal<bool> muteAllPeersVideo;                                                 // 30
  call_signal<int, int> clientRoleChanged;                                             // 31 old, new
  call_signal<> openP2P;                                                               // 32
  // Map and list belong to the emitter; a slot whose work outlasts the emit copies them. The map
  // holds one value for each key address.
  call_signal<unsigned int, u64, const address_map&, const address_list&> joinIce;     // 33
  call_signal<unsigned int, u64, u64> startStun;                                       // 34
  call_signal<unsigned int, u64, u64, u64, std::string> succStun;                      // 35
  call_signal<unsigned int, u64, u64, u64, u64> sendDataBeginning;                     // 36
  call_signal<unsigned short> p2pSwitch;                                               // 37
  call_signal<unsigned short, std::string, std::string, std::string, std::string, std::string,
              std::string>
      p2pStunStat;                                                                     // 38
  // Unlike the other records, the counters in this signal and the next are passed by non-const
  // reference: slots write into the emitter's record. They run one after another on the same
  // object, so a later slot sees, and can overwrite, what an earlier one stored.
  call_signal<commons::perf_counter_data&> collectInboundPerfCounters;                 // 39
  call_signal<commons::perf_counter_data&> collectOutboundPerfCounters;                // 40
  call_signal<> doneReportCounters;                                                    // 41
  call_signal<const signal::EndpointQualityData&> endpointQuality;                     // 42
  call_signal<unsigned int> webSdkPeerJoined;                                          // 43
  call_signal<const signal::DataStreamEventData&> streamMessageError;                  // 44
  call_signal<> syncDataset;                                                           // 45
};

}  // namespace rtc
}  // namespace tavix
