/*
 * Keeps three ordered lists of audio tactics rows and picks from them by scanning for the first
 * row that fits. The lists start from static tables that initTactics appends, and parseConfig may
 * then replace them from JSON, so the built-in rows have to go in first. A choice takes the loss
 * rate, the call's state and a key record holding application, version and network words; the
 * state decides which list is scanned. The chosen row overwrites that same key record, so a caller
 * must fill in the keys again before the next choice.
 */
#include "sdk/rtc/netob/tactics.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <limits>

#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {
namespace netob {

using commons::log;

// Field order is the default for badDualLink, then whether codecCode knows the two AAC names.
const TacticsPolicy kCommunicationTactics{40, false};
const TacticsPolicy kBroadcastingTactics{30, true};

// The "NULL" network words still match: the built-in strings list NULL beside WIFI and LAN, so a
// key with no known network is treated like Wi-Fi.
void LastMileTactics::reset() {
  verdon = "default";
  version = "default";
  local_net_type = "NULL";
  peer_net_type = "NULL";
  codec = "ZUBE";
  ext.clear();
  lost_3rd_min = 0;
  lost_3rd_max = 0;
  frame_count = 1;
  frame_interleave = 0;
  silence_duration = 5;
  min_jitter = 0;
}

// ext takes part, so the same row chosen for another reason, such as poorDeviceLocal and then
// poorDevicePeer, compares as different.
bool LastMileTactics::operator==(const LastMileTactics& o) const {
  return verdon == o.verdon && version == o.version && local_net_type == o.local_net_type &&
         peer_net_type == o.peer_net_type && codec == o.codec && ext == o.ext && lost_3rd_min == o.lost_3rd_min &&
         lost_3rd_max == o.lost_3rd_max && frame_count == o.frame_count && frame_interleave == o.frame_interleave &&
         silence_duration == o.silence_duration && min_jitter == o.min_jitter;
}

// Only a reference to the policy is kept, so it must outlive the table. badDualLink reads the
// parameter because policy_ is declared later and is not bound yet.
TacticsTable::TacticsTable(const TacticsPolicy& policy) : badDualLink(policy.badDualLinkDefault), policy_(policy) {}

namespace {

const char kWifi[] = "WIFI/LAN/NULL";
const char kCell[] = "3G/4G";
const char kAnyBut2G[] = "3G/4G/WIFI/LAN/NULL";
const char k2G[] = "2G/2.5G/2.75G";
const char kAny[] = "2G/2.5G/2.75G/3G/4G/WIFI/LAN/NULL";
const char kVideo2GPeer[] = "2G/3G/4G/WIFI/LAN/NULL";
const char kPoorAny[] = "2G/2.5G/2.75G/3G/4G/WIFI/NULL";

// The numbers run in the order of the LastMileTactics constructor: loss band, frame count,
// interleave, hold in seconds, jitter in ms.
struct Row {
  const char* local;
  const char* peer;
  const char* codec;
  uint32_t min, max, frames, interleave, hold, jitter;
};

// Order matters, as the first fit wins. A 3G local end with a Wi-Fi peer at loss 10 takes the
// 3G/4G row with interleave 1. Adding or removing rows here means updating kBuiltInBeckon in the
// header.
const Row kBeckon[] = {
    {kWifi, kWifi, "QELT", 0, 15, 4, 2, 30, 0},          {kWifi, kWifi, "QELT", 15, 30, 6, 3, 45, 0},
    {kWifi, kWifi, "QELT", 30, 99, 8, 5, 60, 0},         {kCell, kAnyBut2G, "QELT", 0, 15, 4, 1, 30, 0},
    {kCell, kAnyBut2G, "QELT", 15, 30, 6, 3, 45, 0},     {kCell, kAnyBut2G, "ZUBE", 30, 99, 8, 6, 60, 0},
    {kAnyBut2G, kCell, "QELT", 0, 15, 4, 1, 30, 0},      {kAnyBut2G, kCell, "QELT", 15, 30, 6, 3, 45, 0},
    {kAnyBut2G, kCell, "ZUBE", 30, 99, 8, 6, 60, 0},     {k2G, kAny, "ZUBE", 0, 15, 4, 0, 30, 800},
    {k2G, kAny, "ZUBE", 15, 30, 6, 2, 45, 800},          {k2G, kAny, "ZUBE", 30, 99, 8, 4, 60, 800},
    {kAnyBut2G, k2G, "ZUBE", 0, 15, 4, 0, 30, 1200},     {kAnyBut2G, k2G, "ZUBE", 14, 30, 6, 2, 45, 1200},
    {kAnyBut2G, k2G, "ZUBE", 30, 99, 8, 4, 60, 1200},
};

const Row kBeckonVideo[] = {
    {kWifi, kWifi, "QELT", 0, 15, 4, 2, 30, 300},         {kWifi, kWifi, "QELT", 15, 30, 6, 3, 45, 300},
    {kWifi, kWifi, "QELT", 30, 99, 8, 5, 60, 300},        {kCell, kAnyBut2G, "QELT", 0, 15, 4, 2, 30, 300},
    {kCell, kAnyBut2G, "QELT", 15, 30, 6, 3, 45, 300},    {kCell, kAnyBut2G, "ZUBE", 30, 99, 8, 5, 60, 300},
    {kWifi, kCell, "QELT", 0, 15, 4, 2, 30, 300},         {kWifi, kCell, "QELT", 15, 30, 6, 3, 45, 300},
    {kWifi, kCell, "ZUBE", 30, 99, 8, 5, 60, 300},        {k2G, kVideo2GPeer, "ZUBE", 0, 20, 6, 2, 30, 800},
    {k2G, kVideo2GPeer, "ZUBE", 20, 99, 8, 4, 60, 800},   {kAnyBut2G, "2G", "ZUBE", 0, 20, 4, 0, 30, 1200},
    {kAnyBut2G, "2G", "ZUBE", 20, 99, 8, 4, 60, 1200},
};

const Row kBeckonPoorDev[] = {
    {kPoorAny, kPoorAny, "ZUBE", 0, 15, 6, 2, 30, 400},
    {kPoorAny, kPoorAny, "ZUBE", 15, 30, 8, 4, 30, 400},
    {kPoorAny, kPoorAny, "ZUBE", 30, 50, 8, 2, 30, 400},
    {kPoorAny, kPoorAny, "ZUBE", 50, 99, 8, 0, 30, 400},
};

template <size_t N>
void append(std::vector<LastMileTactics>& list, const Row (&rows)[N]) {
  for (const Row& r : rows) {
    list.emplace_back("default", "default", r.local, r.peer, r.codec, r.min, r.max, r.frames, r.interleave, r.hold,
                      r.jitter);
  }
}

// Typed reads: the member counts only when it has the JSON type asked for.
const cJSON* member(const cJSON* object, const char* key) {
  // A null or non-object parent gives null, so after a failed parse every typed read yields its
  // fallback.
  return object != nullptr && cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
}
std::string readString(const cJSON* object, const char* key, const std::string& fallback) {
  const cJSON* m = member(object, key);
  // The text is copied because parseConfig frees the JSON tree at its end.
  return m != nullptr && cJSON_IsString(m) && m->valuestring != nullptr ? std::string(m->valuestring) : fallback;
}
uint32_t readNumber(const cJSON* object, const char* key, uint32_t fallback) {
  const cJSON* m = member(object, key);
  return m != nullptr && cJSON_IsNumber(m) ? configNumber(m->valuedouble) : fallback;
}
bool readBool(const cJSON* object, const char* key, bool fallback) {
  const cJSON* m = member(object, key);
  return m != nullptr && cJSON_IsBool(m) ? cJSON_IsTrue(m) != 0 : fallback;
}

// Overwrites all fields but ext, so a missing member becomes empty or 0 and not the reset() value.
// A row without lost_3rd_max gets 0 and covers no loss, so it is never chosen; an array element
// that is not an object ends up the same way.
void readRow(const cJSON* object, LastMileTactics& row) {
  row.verdon = readString(object, "verdon", "");
  row.version = readString(object, "version", "");
  row.local_net_type = readString(object, "local_net_type", "");
  row.peer_net_type = readString(object, "peer_net_type", "");
  row.lost_3rd_min = readNumber(object, "lost_3rd_min", 0);
  row.lost_3rd_max = readNumber(object, "lost_3rd_max", 0);
  row.codec = readString(object, "codec", "");
  row.frame_count = readNumber(object, "frame_count", 0);
  row.frame_interleave = readNumber(object, "frame_interleave", 0);
  row.silence_duration = readNumber(object, "silence_duration", 0);
  row.min_jitter = readNumber(object, "min_jitter", 0);
}

// True when the array was there (and the list was replaced).
bool readList(const cJSON* root, const char* key, const char* word, std::vector<LastMileTactics>& list) {
  const cJSON* array = member(root, key);
  if (array == nullptr || !cJSON_IsArray(array)) return false;
  // Cleared only once the array is known to exist, so an absent key keeps the current rows. An
  // empty array does leave the list empty, and its mode then finds no tactic.
  list.clear();
  for (const cJSON* e = array->child; e != nullptr; e = e->next) {
    LastMileTactics row;
    row.reset();
    readRow(e, row);
    list.push_back(row);
    log(commons::LOG_FILTER_DEBUG,
        "[tactics] %s, verdon:%s version:%s localnet:%s peerNet:%s lostMin:%u lostMax:%u, codec:%s frameCount:%u "
        "            frameInterleave:%u duration:%u jitter:%u",
        word, row.verdon.c_str(), row.version.c_str(), row.local_net_type.c_str(), row.peer_net_type.c_str(),
        row.lost_3rd_min, row.lost_3rd_max, row.codec.c_str(), row.frame_count, row.frame_interleave,
        row.silence_duration, row.min_jitter);
  }
  return true;
}

// A configured row left without a string applies to every key; otherwise
// the key word must be part of the row's string.
bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.empty() || haystack.find(needle) != std::string::npos;
}

bool matches(const LastMileTactics& row, const LastMileTactics& key, uint32_t loss) {
  return contains(row.verdon, key.verdon) && contains(row.version, key.version) &&
         contains(row.local_net_type, key.local_net_type) && contains(row.peer_net_type, key.peer_net_type) &&
         row.covers(loss);
}

}  // namespace

uint32_t configNumber(double value) {
  if (std::isnan(value)) return 0;
  int64_t wide;
  // Converting an out-of-range double to an integer is undefined behaviour, so both ends are cut
  // off first. This literal rounds to 2^63 as a double, hence >= and not >.
  if (value >= 9223372036854775807.0) {
    wide = std::numeric_limits<int64_t>::max();
  } else if (value <= -9223372036854775808.0) {
    wide = std::numeric_limits<int64_t>::min();
  } else {
    wide = static_cast<int64_t>(value);
  }
  // Keeps the low 32 bits: 4294967296 becomes 0, while a value saturated at the top becomes
  // 4294967295.
  return static_cast<uint32_t>(static_cast<uint64_t>(wide) & 0xFFFFFFFFu);
}

// Appends without clearing, so a second call would duplicate the rows and a call after parseConfig
// would put them behind the configured ones.
void TacticsTable::initTactics() {
  append(beckon, kBeckon);
  append(beckonVideo, kBeckonVideo);
  append(beckonPoorDev, kBeckonPoorDev);
}

// Empty or malformed JSON leaves root null. The four settings then return to their defaults, even
// if an earlier call had changed them, while the lists stay as they are.
void TacticsTable::parseConfig(const std::string& json, bool localPoorDevice) {
  cJSON* root = json.empty() ? nullptr : cJSON_Parse(json.c_str());
  configVersion = readString(root, "version", "20150101-0000");
  allowDualLink = readBool(root, "allowDualLink", true);
  goodDualLink = readNumber(root, "goodDaulLink", 20);
  badDualLink = readNumber(root, "badDUalLink", policy_.badDualLinkDefault);
  log(commons::LOG_FILTER_INFO, "[tactics] config version:%s dualLink:%s poorDevice:%d", configVersion.c_str(),
      allowDualLink ? "true" : "false", localPoorDevice ? 1 : 0);
  // The lists are read as a chain that stops at the first missing array: without "beckon", a
  // "beckonVideo" in the same text is not read. Lists replaced before the stop stay replaced.
  if (!readList(root, "beckon", "beckon", beckon)) {
    log(commons::LOG_FILTER_INFO, "[tactics] parse config for beckon error for tactics size:%u",
        static_cast<unsigned>(beckon.size()));
  } else if (!readList(root, "beckonVideo", "benckonVideo", beckonVideo)) {
    log(commons::LOG_FILTER_INFO, "[tactics] parse config for beckonVideo error for tactics size:%u",
        static_cast<unsigned>(beckonVideo.size()));
  } else if (!readList(root, "beckonPoorDev", "benckonPoorDev", beckonPoorDev)) {
    log(commons::LOG_FILTER_INFO, "[tactics] parse config for beckonBad error for tactics size:%u",
        static_cast<unsigned>(beckonPoorDev.size()));
  } else {
    log(commons::LOG_FILTER_INFO, "[tactics] parse config done: %u %u  %u", static_cast<unsigned>(beckon.size()),
        static_cast<unsigned>(beckonVideo.size()), static_cast<unsigned>(beckonPoorDev.size()));
  }
  cJSON_Delete(root);
}

bool TacticsTable::getLastMileTactics(uint32_t lossRate, const TacticsState& state, LastMileTactics& tactics) const {
  uint32_t loss = lossRate > 99 ? 99 : lossRate;
  // covers() excludes its lower bound, so a loss of 0 would miss even the 0 to 15 band; it is
  // raised to 1. The cap at 99 matches the top of the built-in bands, so 150 is looked up as 99.
  if (loss == 0) loss = 1;
  if (state.webModePeer) {
    // No row is used here: only these five fields change, and the keys, loss band and
    // silence_duration keep the caller's values.
    tactics.codec = "OPUS";
    tactics.frame_count = 1;
    tactics.frame_interleave = 0;
    tactics.min_jitter = 100;
    tactics.ext = "webModePeer";
    return true;
  }
  if (state.localPoorDevice || state.peerPoorDevice) {
    // Only the loss band is compared, not the network, application or version strings. Without a
    // fit the search ends; it does not go on to the video or audio rows.
    for (const LastMileTactics& row : beckonPoorDev) {
      if (!row.covers(loss)) continue;
      tactics = row;
      tactics.ext = state.localPoorDevice ? "poorDeviceLocal" : "poorDevicePeer";
      return true;
    }
    return false;
  }
  // Receiving video is enough to select these rows, and the peer limit below does not apply to
  // them.
  if (state.sendingVideo || state.videoStatSeen) {
    for (const LastMileTactics& row : beckonVideo) {
      if (!matches(row, tactics, loss)) continue;
      tactics = row;
      // Set after the copy, which would otherwise wipe the tag with the stored row's ext.
      tactics.ext = state.sendingVideo ? "sendVideoMode" : "recvVideoMode";
      return true;
    }
    return false;
  }
  if (state.peerCount > 5) return false;
  for (const LastMileTactics& row : beckon) {
    // With WIFI at both ends, loss 15 still fits the 0 to 15 row and packs 4 frames; loss 16 moves
    // to the next row and packs 6.
    if (!matches(row, tactics, loss)) continue;
    tactics = row;
    tactics.ext = "audioMode";
    return true;
  }
  return false;
}

// Returns 0 for an unknown name, which includes HWAAC and HEAAC under the communication policy.
uint32_t TacticsTable::codecCode(const std::string& codec) const {
  if (codec == "QELT") return 85;
  if (codec == "ZUBE") return 82;
  if (codec == "OPUS") return 120;
  if (codec == "SILK") return 83;
  if (policy_.knowsAac) {
    if (codec == "HWAAC") return 77;
    if (codec == "HEAAC") return 79;
  }
  return 0;
}

// These words are searched for inside the rows' network strings, so their spelling must agree with
// the tables and with configured rows.
std::string netTypeWord(int networkType) {
  switch (networkType) {
    case 2:
      return "WIFI";
    case 3:
      return "2G";
    case 4:
      return "3G";
    case 5:
      return "4G";
    default:
      return "NULL";
  }
}

}  // namespace netob
}  // namespace rtc
}  // namespace tavix
