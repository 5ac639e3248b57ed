// What the reporting side adds to Thrift and zlib: a join report and a full
// counter report through envelope, compact write and datagram framing, timed
// beside a bare compact write of the same values ("ratio"); the policy text's
// encoding and decoding beside bare zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "bench/echo/alternating_ratio.h"
#include "quarmo_report_items_types.h"
#include "sdk/rtc/report/policy_service.h"
#include "sdk/rtc/report/report_codec.h"
#include "sdk/rtc/report/report_datagram.h"

namespace {

using namespace io::tavix::varnel;
// Each side on this thread's CPU clock: a loaded machine's waits are neither's cost.
using Clock = kolvane::bench::ThreadCpuClock;
using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::transport::TMemoryBuffer;

// Times report and policy encoding against the cheapest equivalent work, both sides in every
// iteration. Two builders make fixed ReportItems, and reportBeside sends each through serializer
// and datagram builder, then hands it to a bare writer that makes only the protocol calls. The
// policy benchmarks wrap a generated JSON text into a compact document or read it back, with a
// single zlib call as the other side. Each loop adds up seconds per side and passes the quotient
// of the sums to ReportRatio, so short passes weigh less than they would in a mean of ratios.
ReportItem sessionReport() {
  ReportItem item;
  item.__set_uri(1001);
  // Thrift writes an optional field only when its __isset bit is on. The session and its header
  // are filled in place through references, which does not turn the bit on, so it is done by hand
  // here and for the header.
  item.__isset.quarmoSession = true;
  QuarmoSession& s = item.quarmoSession;
  s.__isset.header = true;
  s.header.__set_sid("0123456789ABCDEF0123456789ABCDEF");
  s.header.__set_cname("demo");
  s.header.__set_lts(1700000000123LL);
  s.header.__set_uid(12345);
  s.__set_vk("0123456789abcdef0123456789abcdef");
  s.__set_ver("1.9.0_abcdef");
  s.__set_net1(2);
  s.__set_localIp("192.168.1.20");
  s.__set_siglevel(4);
  s.__set_os1(8);
  s.__set_did("MacBookPro11,5/x86_64/Darwin/10.12.6");
  s.__set_info("");
  s.__set_channelMode(0);
  s.__set_cheVer("2.1.0_123456");
  s.__set_sdkBuildNumber(1000);
  s.__set_cheBuildNumber(2000);
  s.__set_channelProfile(0);
  s.__set_netSubType(0);
  s.__set_clientType(1);
  s.__set_clientRole(1);
  s.__set_installId("FEDCBA9876543210FEDCBA9876543210");
  return item;
}

ReportItem counterReport() {
  ReportItem item;
  item.__set_uri(1000);
  item.__isset.quarmoCounter = true;
  item.quarmoCounter.__isset.header = true;
  item.quarmoCounter.header.__set_sid("0123456789ABCDEF0123456789ABCDEF");
  item.quarmoCounter.header.__set_lts(1700000000123LL);
  item.quarmoCounter.__isset.items = true;
  // Ids run from 3 to 33 and values from 5 to 1115. As compact i32 varints the values 5 and 42
  // take one byte and those from 79 up take two, so both lengths occur.
  for (int i = 0; i < 31; ++i) {
    QuarmoCounterItem c;
    c.__set_id(i + 3);
    c.__set_value(i * 37 + 5);
    item.quarmoCounter.items.push_back(c);
  }
  return item;
}

// The same values as protocol calls alone, no structures, no framing.
void bareSession(TCompactProtocolT<TMemoryBuffer>& p, const ReportItem& item) {
  const QuarmoSession& s = item.quarmoSession;
  p.writeI32(item.uri);
  p.writeString(s.header.sid);
  p.writeString(s.header.cname);
  p.writeI64(s.header.lts);
  p.writeI64(s.header.uid);
  // Grouping by type instead of field order is fine because nothing reads this output back. The
  // list holds pointers, so no string is copied inside the timed part. A value added to
  // sessionReport has to be added here or below too, or the baseline writes less than the full
  // side.
  for (const std::string* t : {&s.vk, &s.ver, &s.localIp, &s.did, &s.info, &s.cheVer, &s.installId}) p.writeString(*t);
  for (int v : {s.net1, s.siglevel, s.os1, s.channelMode, s.sdkBuildNumber, s.cheBuildNumber, s.channelProfile,
                s.netSubType, s.clientType, s.clientRole}) {
    p.writeI32(v);
  }
}

void bareCounter(TCompactProtocolT<TMemoryBuffer>& p, const ReportItem& item) {
  p.writeI32(item.uri);
  p.writeString(item.quarmoCounter.header.sid);
  p.writeI64(item.quarmoCounter.header.lts);
  for (const auto& c : item.quarmoCounter.items) {
    p.writeI32(c.value);
    p.writeI32(c.id);
  }
}

// The bare writer is a parameter, so one loop serves both report kinds; it must write the same
// item that the full side serializes. The strings and the memory buffer live outside the loop and
// can keep their capacity from pass to pass.
template <typename Bare>
void reportBeside(benchmark::State& state, const ReportItem& item, Bare bare) {
  double full = 0;
  double plain = 0;
  std::string bytes;
  std::string datagram;
  auto buffer = std::make_shared<TMemoryBuffer>();
  TCompactProtocolT<TMemoryBuffer> protocol(buffer);
  for (auto _ : state) {
    auto t0 = Clock::now();
    tavix::rtc::serializeReportItem(item, &bytes);
    tavix::rtc::protocol::PReportHeader header =
        tavix::rtc::protocol::firstSendingHeader(10, 1, 1700000000, 0x11223344, 0x0A0B0C0D);
    tavix::rtc::protocol::buildReportDatagram(header, bytes.data(), bytes.size(), &datagram);
    benchmark::DoNotOptimize(datagram.data());
    // One clock reading ends the full side and starts the bare one, so no work falls between the
    // two sums.
    auto t1 = Clock::now();
    // The reset only rewinds the buffer and keeps its memory. Without it each pass would append to
    // the last, and the string copied out below would grow with the iteration count.
    buffer->resetBuffer();
    bare(protocol, item);
    // Copying the bytes out makes the bare side end with an owned string too, as the full side
    // ends with datagram.
    std::string out = buffer->getBufferAsString();
    benchmark::DoNotOptimize(out.data());
    auto t2 = Clock::now();
    full += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  // If the clock saw no time on the bare side the ratio is given as 0 instead of dividing by zero.
  kolvane::bench::ReportRatio(state, plain > 0 ? full / plain : 0, 0);
  state.counters["bytes"] = static_cast<double>(datagram.size());
}

void BM_SessionReport(benchmark::State& state) { reportBeside(state, sessionReport(), bareSession); }
void BM_CounterReport31(benchmark::State& state) { reportBeside(state, counterReport(), bareCounter); }

std::string policyText() {
  std::string json = "{\"configVersion\": 3";
  // Each pair brings its own leading comma, so the text stays valid JSON with no trailing one; i =
  // 2 adds the key rtc.policy_key_2 with the value 26.
  for (int i = 0; i < 60; ++i) json += ", \"rtc.policy_key_" + std::to_string(i) + "\": " + std::to_string(i * 13);
  return json + ", \"policyVersion\": \"3.1.7.2\"}";
}

void BM_PolicyEncode(benchmark::State& state) {
  const std::string json = policyText();
  double full = 0;
  double plain = 0;
  // compressBound is zlib's worst case for this input length, so compress2 cannot run out of room.
  std::vector<unsigned char> out(compressBound(json.size()));
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The strings and the document are made anew in each pass, so their allocations count towards
    // the full side, while zlib writes into the vector allocated above.
    std::string encoded;
    tavix::rtc::encodePolicyText(json, 0x5A, &encoded);
    tavix::rtc::cache::PolicyDocument document;
    document.__set_params(encoded);
    std::string body;
    tavix::rtc::cache::encodeCompact(document, &body);
    benchmark::DoNotOptimize(body.data());
    auto t1 = Clock::now();
    // compress2 reads length as the room available and overwrites it with the compressed size, so
    // it is set again in each pass; otherwise the next call would be offered only the previous
    // result's size.
    uLongf length = out.size();
    compress2(out.data(), &length, reinterpret_cast<const Bytef*>(json.data()), json.size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(out.data());
    auto t2 = Clock::now();
    full += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  kolvane::bench::ReportRatio(state, plain > 0 ? full / plain : 0, 0);
}

void BM_PolicyDecode(benchmark::State& state) {
  const std::string json = policyText();
  std::string encoded;
  tavix::rtc::encodePolicyText(json, 0x5A, &encoded);
  tavix::rtc::cache::PolicyDocument document;
  document.__set_params(encoded);
  std::string body;
  tavix::rtc::cache::encodeCompact(document, &body);
  std::string packed(encoded);
  // XOR with the same byte undoes itself: 0x78 becomes 0x22 and 0x22 becomes 0x78 again. Doing it
  // here, before the loop, leaves uncompress as the only work on the plain side.
  for (char& c : packed) c = static_cast<char>(c ^ 0x5A);
  // The policy text stays under 2 KB (60 pairs of at most 26 characters plus the two ends), so
  // this is ample room for uncompress.
  std::vector<unsigned char> out(65536);
  double full = 0;
  double plain = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    tavix::rtc::cache::PolicyDocument read;
    tavix::rtc::cache::decodeCompact(body, tavix::rtc::PolicyService::kDocumentLimits, &read);
    std::string text;
    // The text is decoded from read.params, so the compact read has to come first; the two steps
    // reverse the order used for encoding.
    tavix::rtc::decodePolicyText(read.params, 0x5A, &text);
    benchmark::DoNotOptimize(text.data());
    auto t1 = Clock::now();
    uLongf length = out.size();
    uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(packed.data()), packed.size());
    benchmark::DoNotOptimize(out.data());
    auto t2 = Clock::now();
    full += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  kolvane::bench::ReportRatio(state, plain > 0 ? full / plain : 0, 0);
}

BENCHMARK(BM_SessionReport);
BENCHMARK(BM_CounterReport31);
BENCHMARK(BM_PolicyEncode);
BENCHMARK(BM_PolicyDecode);

}  // namespace
