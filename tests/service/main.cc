// The local test service as a program: the lookup role, the echo role and the
// media role on loopback, configured from the command line, until
// interrupted or its standard input closes. With a media role and no --vos, lookups name the media role.
// Lines on standard input are commands of the media role, or of the ICE role
// (--ice-port, the direct path's rendezvous) when they start with "ice ". --http-port plays
// the policy and recording HTTP servers; --report-port starts the report
// collector (report_collector.py, which also answers report-server
// discovery), whose JSON lines join the log as "[report] ..." lines.
//
//   test_service [--lookup-port N] [--echo-port N] [--media-port N] [--code N] [--cid N] [--uid N]
//                [--server-ts N] [--vos IP:PORT[:TICKET]]... [--detail KEY=VALUE]...
//                [--silent] [--delay-ms N] [--drop-first N] [--no-tcp]
//                [--echo-drop K/N] [--echo-delay-ms N] [--echo-silent]
//                [--http-port N] [--report-port N] [--ice-port N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/commons/io_engine_libevent.h"
#include "tests/service/collector_process.h"
#include "tests/service/echo_role.h"
#include "tests/service/http_role.h"
#include "tests/service/ice_role.h"
#include "tests/service/lookup_role.h"
#include "tests/service/media_role.h"

#include <poll.h>
#include <unistd.h>

namespace {


// The handler only sets a flag: breaking the loop from a signal handler takes
// the loop's lock, which deadlocks when the signal lands while the loop holds
// it, and a break asked before the loop runs would be lost by its start. The
// keep-alive timer ends the loop when it sees the flag.
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

bool parse_server(const std::string& text, tavix::testservice::MediaServer& out) {
  // IPv6 texts hold colons: the port is the last number before an optional ticket.
  size_t first = text.rfind(':');
  if (first == std::string::npos) return false;
  std::string tail = text.substr(first + 1);
  std::string head = text.substr(0, first);
  if (!tail.empty() && tail.find_first_not_of("0123456789") != std::string::npos) {
    size_t second = head.rfind(':');
    if (second == std::string::npos) return false;
    out.ticket = tail;
    tail = head.substr(second + 1);
    head = head.substr(0, second);
  }
  if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos) return false;
  out.ip = head;
  out.port = static_cast<uint16_t>(std::strtoul(tail.c_str(), nullptr, 10));
  return !out.ip.empty();
}

int usage() {
  fprintf(stderr, "usage: test_service [--lookup-port N] [--echo-port N] [--media-port N] [--code N] [--cid N] [--uid N] "
                  "[--server-ts N] [--vos IP:PORT[:TICKET]] [--detail KEY=VALUE] [--silent] [--delay-ms N] "
                  "[--drop-first N] [--no-tcp] [--echo-drop K/N] [--echo-delay-ms N] [--echo-silent] "
                  "[--http-port N] [--report-port N] [--ice-port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavix::testservice;
  LookupOptions lookup;
  EchoOptions echo;
  long lookupPort = -1;
  long echoPort = -1;
  long mediaPort = -1;
  long httpPort = -1;
  long reportPort = -1;
  long icePort = -1;
  bool mediaSecondLink = false;  // the media role also serves a second server's port
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--silent") {
      lookup.silent = true;
    } else if (arg == "--no-tcp") {
      lookup.tcp = false;
    } else if (arg == "--echo-silent") {
      echo.silent = true;
    } else if (arg == "--media-second-link") {
      mediaSecondLink = true;
    } else if (!value(v)) {
      return usage();
    } else if (arg == "--lookup-port") {
      lookupPort = std::strtol(v.c_str(), nullptr, 10);
    } else if (arg == "--media-port") {
      mediaPort = std::strtol(v.c_str(), nullptr, 10);
    } else if (arg == "--http-port") {
      httpPort = std::strtol(v.c_str(), nullptr, 10);
    } else if (arg == "--report-port") {
      reportPort = std::strtol(v.c_str(), nullptr, 10);
    } else if (arg == "--ice-port") {
      icePort = std::strtol(v.c_str(), nullptr, 10);
    } else if (arg == "--echo-port") {
      echoPort = std::strtol(v.c_str(), nullptr, 10);
    } else if (arg == "--code") {
      lookup.code = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (arg == "--cid") {
      lookup.cid = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (arg == "--uid") {
      lookup.uid = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (arg == "--server-ts") {
      lookup.serverTs = std::strtoull(v.c_str(), nullptr, 10);
    } else if (arg == "--delay-ms") {
      lookup.delayMs = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (arg == "--drop-first") {
      lookup.dropFirst = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (arg == "--echo-delay-ms") {
      echo.delayMs = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (arg == "--echo-drop") {
      if (std::sscanf(v.c_str(), "%u/%u", &echo.dropOf, &echo.dropIn) != 2) return usage();
    } else if (arg == "--vos") {
      MediaServer server;
      if (!parse_server(v, server)) return usage();
      lookup.servers.push_back(server);
    } else if (arg == "--detail") {
      size_t eq = v.find('=');
      if (eq == std::string::npos) return usage();
      lookup.detail[v.substr(0, eq)] = v.substr(eq + 1);
    } else {
      return usage();
    }
  }
  if (lookupPort < 0 && echoPort < 0 && mediaPort < 0 && httpPort < 0 && reportPort < 0 && icePort < 0) {
    return usage();
  }
  if (lookupPort > 65535 || echoPort > 65535 || mediaPort > 65535 || httpPort > 65535 || reportPort > 65535 ||
      icePort > 65535) {
    return usage();
  }

  tavix::commons::libevent::event_engine engine(false);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<LookupRole> lookupRole;
  std::unique_ptr<EchoRole> echoRole;
  std::unique_ptr<MediaRole> mediaRole;
  std::unique_ptr<HttpRole> httpRole;
  std::unique_ptr<IceRole> iceRole;
  CollectorProcess collector;
  if (httpPort >= 0) {
    httpRole = std::make_unique<HttpRole>(engine, static_cast<uint16_t>(httpPort));
    if (!httpRole->ok()) {
      fprintf(stderr, "[http] cannot listen on port %ld\n", httpPort);
      return 1;
    }
    fprintf(stderr, "[http] listening on %u\n", httpRole->port());
  }
  if (reportPort >= 0) {
    if (!collector.start(KOLVANE_SERVICE_PYTHON, KOLVANE_REPORT_COLLECTOR, KOLVANE_SERVICE_PY_DIR,
                         static_cast<uint16_t>(reportPort))) {
      fprintf(stderr, "[report] cannot start the collector on port %ld\n", reportPort);
      return 1;
    }
    fprintf(stderr, "[report] listening on %u\n", collector.port());
  }
  if (mediaPort >= 0) {
    MediaOptions mediaOptions;
    mediaOptions.secondLinkPort = mediaSecondLink;
    mediaRole = std::make_unique<MediaRole>(engine, mediaOptions, static_cast<uint16_t>(mediaPort));
    if (!mediaRole->ok()) {
      fprintf(stderr, "[media] cannot listen on port %ld\n", mediaPort);
      return 1;
    }
    if (mediaSecondLink) {
      fprintf(stderr, "[media] listening on %u, second link port %u\n", mediaRole->port(), mediaRole->secondLinkPort());
    } else {
      fprintf(stderr, "[media] listening on %u\n", mediaRole->port());
    }
    if (lookup.servers.empty()) {
      lookup.servers.push_back({"127.0.0.1", mediaRole->port(), "ticket"});
      if (mediaSecondLink) lookup.servers.push_back({"127.0.0.1", mediaRole->secondLinkPort(), "ticket"});
    }
  }
  if (lookupPort >= 0) {
    lookupRole = std::make_unique<LookupRole>(engine, lookup, static_cast<uint16_t>(lookupPort));
    if (!lookupRole->ok()) {
      fprintf(stderr, "[lookup] cannot listen on port %ld\n", lookupPort);
      return 1;
    }
    fprintf(stderr, "[lookup] listening on %u\n", lookupRole->port());
  }
  if (icePort >= 0) {
    iceRole = std::make_unique<IceRole>(engine, IceOptions(), static_cast<uint16_t>(icePort));
    if (!iceRole->ok()) {
      fprintf(stderr, "[ice] cannot listen on port %ld\n", icePort);
      return 1;
    }
    fprintf(stderr, "[ice] listening on %u\n", iceRole->port());
  }
  if (echoPort >= 0) {
    echoRole = std::make_unique<EchoRole>(engine, echo, static_cast<uint16_t>(echoPort));
    if (!echoRole->ok()) {
      fprintf(stderr, "[echo] cannot listen on port %ld\n", echoPort);
      return 1;
    }
    fprintf(stderr, "[echo] listening on %u\n", echoRole->port());
  }
  // A timer keeps the loop alive while the sockets wait, and reads the
  // commands that arrived on standard input.
  // Standard input may be shared with the parent: it is polled, never made
  // non-blocking.
  std::string input;
  bool inputOpen = true;
  std::unique_ptr<tavix::commons::timer_base> keep(engine.create_timer(
      [&](tavix::commons::timer_base*) {
        if (g_stop) {
          engine.break_loop();
          return;
        }
        collector.relay(log_to_stderr);
        char buffer[512];
        pollfd ready{0, POLLIN, 0};
        while (inputOpen && poll(&ready, 1, 0) == 1) {
          ssize_t n = read(0, buffer, sizeof(buffer));
          if (n <= 0) {
            inputOpen = false;
            break;
          }
          input.append(buffer, static_cast<size_t>(n));
        }
        if (input.size() > 65536) input.clear();  // no line that long is a command
        size_t end;
        while ((end = input.find('\n')) != std::string::npos) {
          std::string line = input.substr(0, end);
          input.erase(0, end + 1);
          if (line.empty()) continue;
          if (line.compare(0, 4, "ice ") == 0) {
            fprintf(stderr, "%s\n", iceRole ? iceRole->command(line.substr(4)).c_str() : "[ice] no ice role");
          } else if (mediaRole == nullptr) {
            fprintf(stderr, "[media] no media role for: %s\n", line.c_str());
          } else {
            fprintf(stderr, "%s\n", mediaRole->command(line).c_str());
          }
        }
        // The end of the input ends the service, after the commands it held:
        // a script's service goes with the pipe that feeds it.
        if (!inputOpen) engine.break_loop();
      },
      50, true));
  if (!g_stop) engine.run();
  return 0;
}
