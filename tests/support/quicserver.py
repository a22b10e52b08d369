#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The HTTP/3 stand-in for the chat API, over real QUIC with aioquic.

Usage: quicserver.py FD CERT KEY REPLY MODE

FD is a UDP socket the test bound already (port 443, which this process may not bind
itself), CERT and KEY the server's PEM files, REPLY a file holding the body of the 200
reply, MODE "answer", "reset" to close the connection with an error after half of the
reply's body, "late" to answer only after 2.5 times its idle timeout of 2 s, which
only a client's keep-alive survives, or "stall" to send of each datagram only its
Initial packet: the client has the ServerHello and never the rest of the handshake, as
when a server answers and then its packets are lost. Prints "ready" once it serves, then for each request it receives, before
answering it, a line "request H B" followed by H bytes of header lines ("name: value\r\n",
pseudo-headers first, as received) and B bytes of body. Exits 77 when aioquic is missing.
"""

import asyncio
import signal
import socket
import sys

try:
    from aioquic.asyncio.protocol import QuicConnectionProtocol
    from aioquic.asyncio.server import QuicServer
    from aioquic.h3.connection import H3_ALPN, H3Connection
    from aioquic.h3.events import DataReceived, HeadersReceived
    from aioquic.quic.configuration import QuicConfiguration
    from aioquic.quic.events import ProtocolNegotiated
except ImportError as error:
    print(f"quicserver.py: aioquic is missing: {error}", file=sys.stderr)
    sys.exit(77)

# HTTP/3's H3_INTERNAL_ERROR, the code a server gives for a reply it cannot finish.
H3_INTERNAL_ERROR = 0x102
# The idle timeout the stand-in announces in mode "late", and how long it thinks there.
LATE_IDLE_TIMEOUT = 2.0
LATE_DELAY = 5.0


def varint(data, at):
    """The QUIC variable-length integer at data[at:] and the offset after it."""
    size = 1 << (data[at] >> 6)
    value = int.from_bytes(data[at : at + size], "big") & ((1 << (8 * size - 2)) - 1)
    return value, at + size


def initial_packet(datagram):
    """The datagram's first packet if it is a QUIC v1 Initial one, else nothing.

    A long header (RFC 9000, 17.2): form, fixed bit and type 0 in the first byte's high
    bits, which header protection leaves clear, the version, both connection IDs, the
    token and the length of the rest of the packet.
    """
    if len(datagram) < 7 or datagram[0] & 0xF0 != 0xC0:
        return b""
    at = 5
    at += 1 + datagram[at]
    at += 1 + datagram[at]
    token, at = varint(datagram, at)
    length, at = varint(datagram, at + token)
    return datagram[: at + length]


class InitialPacketsOnly:
    """A datagram transport that sends each datagram's Initial packet alone."""

    def __init__(self, transport):
        self._transport = transport

    def sendto(self, data, addr):
        packet = initial_packet(data)
        if packet:
            self._transport.sendto(packet, addr)


def record(headers, body):
    head = b"".join(name + b": " + value + b"\r\n" for name, value in headers)
    sys.stdout.buffer.write(b"request %d %d\n" % (len(head), len(body)) + head + body)
    sys.stdout.buffer.flush()


class ChatStandIn(QuicConnectionProtocol):
    reply = b""
    mode = "answer"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._h3 = None
        self._requests = {}

    def connection_made(self, transport):
        if self.mode == "stall":
            transport = InitialPacketsOnly(transport)
        super().connection_made(transport)

    def quic_event_received(self, event):
        if isinstance(event, ProtocolNegotiated) and event.alpn_protocol in H3_ALPN:
            self._h3 = H3Connection(self._quic)
        if self._h3 is None:
            return
        for h3_event in self._h3.handle_event(event):
            if isinstance(h3_event, HeadersReceived):
                self._requests[h3_event.stream_id] = (h3_event.headers, bytearray())
            elif isinstance(h3_event, DataReceived) and h3_event.stream_id in self._requests:
                self._requests[h3_event.stream_id][1].extend(h3_event.data)
            else:
                continue
            if h3_event.stream_ended:
                self._answer(h3_event.stream_id)

    def _answer(self, stream_id):
        headers, body = self._requests.pop(stream_id)
        record(headers, bytes(body))
        if self.mode == "late":
            asyncio.get_running_loop().call_later(LATE_DELAY, self._reply, stream_id)
        else:
            self._reply(stream_id)

    def _reply(self, stream_id):
        self._h3.send_headers(
            stream_id,
            [
                (b":status", b"200"),
                (b"content-type", b"application/json"),
                (b"content-length", str(len(self.reply)).encode()),
            ],
        )
        if self.mode == "reset":
            self._h3.send_data(stream_id, self.reply[: len(self.reply) // 2], end_stream=False)
            self.transmit()
            self._quic.close(error_code=H3_INTERNAL_ERROR, reason_phrase="reset mid-reply")
        else:
            self._h3.send_data(stream_id, self.reply, end_stream=True)
        self.transmit()


async def serve(fd, cert, key):
    configuration = QuicConfiguration(alpn_protocols=H3_ALPN, is_client=False)
    if ChatStandIn.mode == "late":
        configuration.idle_timeout = LATE_IDLE_TIMEOUT
    configuration.load_cert_chain(cert, key)
    loop = asyncio.get_running_loop()
    sock = socket.socket(fileno=fd)
    await loop.create_datagram_endpoint(
        lambda: QuicServer(configuration=configuration, create_protocol=ChatStandIn), sock=sock
    )
    print("ready", flush=True)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop


def main():
    fd, cert, key, reply, mode = sys.argv[1:]
    with open(reply, "rb") as file:
        ChatStandIn.reply = file.read()
    ChatStandIn.mode = mode
    asyncio.run(serve(int(fd), cert, key))


if __name__ == "__main__":
    main()
