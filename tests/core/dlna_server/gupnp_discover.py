#!/usr/bin/python3
"""An independent UPnP control point (GUPnP through its Python binding) on
one interface: it finds the media server UDN by SSDP, reads its device
description, reads both service descriptions through GUPnP's own SCPD
parser, then calls Browse on the root through the ContentDirectory proxy.

Prints, in this order:
  device <friendly name>
  service <service type> <sorted action names, comma-separated>   (one per service)
  browse <NumberReturned> <TotalMatches> <titles of the DIDL-Lite containers, |-separated>
and exits 0; exits 1 when nothing is found in SECONDS.

usage: gupnp_discover.py INTERFACE UDN SECONDS
"""
import sys
import warnings

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402


def gvalue(kind, value):
    v = GObject.Value(kind)
    v.set_value(value)
    return v


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    interface, udn, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    context = GUPnP.Context.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    control = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaServer:1")
    loop = GLib.MainLoop()
    outcome = {"code": 1}
    lines = []
    pending = {}

    def finish(browsed):
        out = lines[:1] + [pending[t] for t in sorted(pending)] + [browsed]
        print("\n".join(out), flush=True)
        outcome["code"] = 0
        loop.quit()

    def browse(directory):
        names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
        values = [
            gvalue(GObject.TYPE_STRING, "0"),
            gvalue(GObject.TYPE_STRING, "BrowseDirectChildren"),
            gvalue(GObject.TYPE_STRING, "*"),
            gvalue(GObject.TYPE_UINT, 0),
            gvalue(GObject.TYPE_UINT, 0),
            gvalue(GObject.TYPE_STRING, ""),
        ]
        action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
        directory.call_action(action, None)
        ok, out = action.get_result_list(
            ["Result", "NumberReturned", "TotalMatches"], [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT]
        )
        if not ok:
            return "browse failed"
        titles = []
        parser = GUPnPAV.DIDLLiteParser.new()
        parser.connect("container-available", lambda p, o: titles.append(o.get_title()))
        parser.parse_didl(out[0])
        return f"browse {out[1]} {out[2]} {'|'.join(titles)}"

    def available(_control, device):
        if device.get_udn() != udn or lines:
            return
        lines.append(f"device {device.get_friendly_name()}")
        services = device.list_services() or []
        left = {"count": len(services)}
        directory = None
        for service in services:
            if service.get_service_type().startswith("urn:schemas-upnp-org:service:ContentDirectory:"):
                directory = service

            def introspected(proxy, result, _data=None):
                introspection = proxy.introspect_finish(result)
                names = sorted(introspection.list_action_names())
                pending[proxy.get_service_type()] = f"service {proxy.get_service_type()} {','.join(names)}"
                left["count"] -= 1
                if left["count"] == 0:
                    finish(browse(directory) if directory is not None else "no ContentDirectory")

            service.introspect_async(None, introspected, None)

    control.connect("device-proxy-available", available)
    control.set_active(True)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    sys.exit(outcome["code"])


if __name__ == "__main__":
    main()
