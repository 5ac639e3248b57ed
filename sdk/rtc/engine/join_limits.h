// What the protocol can carry of the texts an application hands to a join:
// the channel-lookup request carries the key, the channel name and the
// information text in one message of at most 65535 bytes (sent over UDP,
// then TCP), and the media-server login carries the channel name, the
// information text and the permission key of the client role in one UDP
// datagram of at most 1500 bytes, the size every receiver keeps. A text the
// join could never send is refused when the application hands it over,
// rather than the join going quiet at the lookup or the login.
#pragma once

#include <string>

namespace tavix {
namespace rtc {

// Whether the lookup request holding |key|, |channel| and |info| packs.
bool lookupRequestFits(const std::string& key, const std::string& channel, const std::string& info);

// Whether the login holding |channel|, |info| and |permissionKey| fits one
// datagram with every other text the client writes there at its longest
// (device id, local address, call id, bitrate, counts) and the server's
// ticket left out: a longer text can never be carried, whatever the ticket.
bool loginFits(const std::string& channel, const std::string& info, const std::string& permissionKey);

// The longest channel name a join accepts.
constexpr size_t kMaxChannelName = 64;

}  // namespace rtc
}  // namespace tavix
