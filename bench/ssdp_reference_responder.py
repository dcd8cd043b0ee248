#!/usr/bin/python3
"""The reference of ssdp_bench: answers every "ssdp:all" search on
127.0.0.1:PORT with five replies of the media server's size, as a plain
responder with no filtering.

usage: ssdp_reference_responder.py PORT
"""
import socket
import sys

REPLIES = [
    (
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
        "LOCATION: http://127.0.0.1:8200/description.xml\r\n"
        "SERVER: Tavrelo/1.0 UPnP/1.0\r\nST: t%d\r\nUSN: u%d\r\n\r\n" % (i, i)
    ).encode()
    for i in range(5)
]


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", int(sys.argv[1])))
    while True:
        datagram, source = sock.recvfrom(2048)
        if datagram.startswith(b"M-SEARCH") and b"ST: ssdp:all" in datagram:
            for reply in REPLIES:
                sock.sendto(reply, source)


if __name__ == "__main__":
    main()
