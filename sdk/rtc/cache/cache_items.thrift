// What the engine keeps on disk between runs: the engine core's cache
// document and the document of reports that were not delivered. Each file
// holds one document in the compact protocol and nothing around it.

namespace cpp tavix.rtc.cache

// Older address entry: read and written back unchanged, never filled.
struct DnsItem {
  1: i64 expired,
  2: list<i32> ipList,
}

// Address entry of the name cache.
struct DnsItem2 {
  // Whole seconds since 1970; 0 never expires.
  1: i64 expired,
  // Dotted IPv4 or IPv6 texts.
  2: list<string> ipList,
}

struct Policy {
  1: i64 expired,
  2: optional string params,
}

struct CacheDocument {
  1: optional map<string, map<string, DnsItem>> dnsList,
  2: optional string lastSid,
  3: optional string failedSid,
  4: optional Policy policy,
  // Network key, then server name, then the entry.
  5: optional map<string, map<string, DnsItem2>> dnsList2,
  6: optional string installId,
  7: optional i32 netEngine,
}

struct PolicyDocument {
  1: i32 version,
  2: optional string params,
}

// One unsent report; id 2 is not used.
struct ReportCacheItem {
  1: i64 sent_ts,
  3: binary payload,
  4: i32 level,
}

struct ReportCacheDocument {
  1: optional map<i64, ReportCacheItem> reportCacheList,
}
