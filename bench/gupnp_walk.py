#!/usr/bin/python3
"""Walks one ContentDirectory container as a GUPnP control point reads it:
Browse requests in pages over one kept-alive HTTP connection, every Result
read by GUPnP-AV's DIDL-Lite parser. Best of three walks.

Usage: gupnp_walk.py CONTROL_URL REQUEST_FILE PAGE
Prints: <seconds of the best walk> <objects read> <page p50 in ms>"""

import html
import http.client
import sys
import time
import urllib.parse

import gi

gi.require_version("GUPnPAV", "1.0")
from gi.repository import GUPnPAV  # noqa: E402

# The Browse request comes written by the bench (the program's own control
# point), with "@START@" where each page's starting index goes.
CONTROL, REQUEST, PAGE = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(REQUEST, encoding="utf-8") as request_file:
    TEMPLATE = request_file.read()
URL = urllib.parse.urlsplit(CONTROL)


def browse(connection, start):
    body = TEMPLATE.replace("@START@", str(start))
    connection.request(
        "POST",
        URL.path or "/",
        body=body.encode(),
        headers={
            "Content-Type": 'text/xml; charset="utf-8"',
            "SOAPAction": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"',
        },
    )
    text = connection.getresponse().read().decode()

    def arg(name):
        at = text.index(f"<{name}>") + len(name) + 2
        return text[at : text.index(f"</{name}>", at)]

    return html.unescape(arg("Result")), int(arg("NumberReturned")), int(arg("TotalMatches"))


def walk():
    connection = http.client.HTTPConnection(URL.hostname, URL.port, timeout=30)
    read, start, total, pages = 0, 0, None, []
    began = time.monotonic()
    while total is None or start < total:
        page_began = time.monotonic()
        didl, returned, total = browse(connection, start)
        if returned == 0:
            break
        parser = GUPnPAV.DIDLLiteParser.new()
        found = []
        parser.connect("container-available", lambda p, o: found.append(o.get_id()))
        parser.connect("item-available", lambda p, o: found.append(o.get_id()))
        parser.parse_didl(didl)
        pages.append((time.monotonic() - page_began) * 1000.0)
        read += len(found)
        start += returned
    connection.close()
    pages.sort()
    return time.monotonic() - began, read, pages[len(pages) // 2] if pages else 0.0


best = min((walk() for _ in range(3)), key=lambda w: w[0])
print(f"{best[0]:.6f} {best[1]} {best[2]:.3f}")
