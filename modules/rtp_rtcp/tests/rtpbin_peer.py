#!/usr/bin/python3
"""GStreamer's rtpbin as the far end of one RTP session on loopback.

It receives VP8 on one port and RTCP on another, sends VP8 of its own and its
RTCP back to the ports given on the command line, and after the given number
of seconds prints what its session knows, one JSON object per line:
  {"ports": {"rtp": P, "rtcp": Q}}          as soon as it listens
  {"source": {...}}                         per source at the end
Arguments: our RTP port, our RTCP port, seconds to run, its SSRC, its CNAME.
"""
import json
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def fields(structure):
    out = {}
    for i in range(structure.n_fields()):
        name = structure.nth_field_name(i)
        value = structure.get_value(name)
        if isinstance(value, (bool, int, float, str)):
            out[name] = value
    return out


def main():
    our_rtp, our_rtcp, seconds, ssrc, cname = (int(sys.argv[1]), int(sys.argv[2]),
                                               float(sys.argv[3]), int(sys.argv[4]),
                                               sys.argv[5])
    Gst.init(None)
    pipeline = Gst.parse_launch(
        "rtpbin name=rb "
        "udpsrc name=rtpsrc address=127.0.0.1 port=0 "
        "caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=100\" "
        "! rb.recv_rtp_sink_0 "
        "udpsrc name=rtcpsrc address=127.0.0.1 port=0 ! rb.recv_rtcp_sink_0 "
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 "
        "! vp8enc deadline=1 cpu-used=8 target-bitrate=300000 "
        "! rtpvp8pay pt=96 ssrc=%d ! rb.send_rtp_sink_0 "
        "rb.send_rtp_src_0 ! udpsink host=127.0.0.1 port=%d sync=false async=false "
        "rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=%d sync=false async=false"
        % (ssrc, our_rtp, our_rtcp))
    rtpbin = pipeline.get_by_name("rb")
    sdes = Gst.Structure.new_empty("application/x-rtp-source-sdes")
    sdes.set_value("cname", cname)
    rtpbin.set_property("sdes", sdes)

    def on_pad_added(_, pad):
        # Every received stream ends in its own depayloader and sink.
        if not pad.get_name().startswith("recv_rtp_src"):
            return
        depay = Gst.ElementFactory.make("rtpvp8depay")
        sink = Gst.ElementFactory.make("fakesink")
        sink.set_property("sync", False)
        pipeline.add(depay)
        pipeline.add(sink)
        depay.link(sink)
        depay.sync_state_with_parent()
        sink.sync_state_with_parent()
        pad.link(depay.get_static_pad("sink"))

    rtpbin.connect("pad-added", on_pad_added)
    pipeline.set_state(Gst.State.PLAYING)
    pipeline.get_state(5 * Gst.SECOND)
    ports = {"rtp": pipeline.get_by_name("rtpsrc").get_property("port"),
             "rtcp": pipeline.get_by_name("rtcpsrc").get_property("port")}
    print(json.dumps({"ports": ports}), flush=True)

    loop = GLib.MainLoop()
    failed = []

    def on_message(_, message):
        if message.type == Gst.MessageType.ERROR:
            failed.append(str(message.parse_error()))
            loop.quit()

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()

    session = rtpbin.emit("get-internal-session", 0)
    stats = session.get_property("stats")
    sources = stats.get_value("source-stats")
    for source in sources:
        print(json.dumps({"source": fields(source)}), flush=True)
    pipeline.set_state(Gst.State.NULL)
    if failed:
        print(json.dumps({"error": failed}), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
