#!/usr/bin/python3
"""An app written in Python on aiortc, from the computer link document alone.

It pairs with a running Harmovia Server by the code the server shows, connects to it
directly through the relay's signalling, and checks what the server answers: its name and
song count, the first page of the song list, and one song file read in full, byte for byte
against the file on disk. Another WebRTC stack that does all this shows that the direct
connection is plain WebRTC and that the document says enough to write an app.

Exit status: 0 when everything matched, 77 when aiortc is not installed (the test is then
skipped), 1 with one line on standard error for the first thing that did not match.
"""

import argparse
import asyncio
import base64
import gzip
import hashlib
import hmac
import json
import os
import struct
import sys
import time
import urllib.error
import urllib.request

try:
    import aioice.ice
    from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.ed25519 import (
        Ed25519PrivateKey,
        Ed25519PublicKey,
    )
except ImportError as missing:
    print(f"skipped: {missing}", file=sys.stderr)
    sys.exit(77)

TAG = "harmovia-link-v1"
APP_NAME = "Python app"
# Every wait of this app is bounded by one of these; the whole run, below the test's own
# limit, so that the app says what it was waiting for.
WHOLE_RUN_SECONDS = 90
HTTP_SECONDS = 10
ANSWER_SECONDS = 20
CHANNEL_SECONDS = 20
REPLY_SECONDS = 15


class Mismatch(Exception):
    """Something the server did or said differs from what the document promises."""


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--relay", required=True, help="the relay's base URL")
    arguments.add_argument("--code", required=True, help="the pairing code the server shows")
    arguments.add_argument("--name", required=True, help="the server's name")
    arguments.add_argument("--songs", required=True, type=int, help="its number of songs")
    arguments.add_argument("--title", required=True, help="the title of the song to read")
    arguments.add_argument("--file", required=True, help="that song's file on disk")
    options = arguments.parse_args()
    keep_to_loopback()
    try:
        asyncio.run(asyncio.wait_for(run(options), WHOLE_RUN_SECONDS))
    except (Mismatch, asyncio.TimeoutError, urllib.error.URLError) as fault:
        print(f"{type(fault).__name__}: {fault}", file=sys.stderr)
        sys.exit(1)


async def run(options):
    device = Device()
    relay = Relay(options.relay, device)
    server = await pair(relay, device, options.code)
    print(f"paired with {server['server_name']} as {device.public_key}", flush=True)

    link = await connect(relay, device, server)
    try:
        await check_library(link, options)
    finally:
        await link.close()
    print("the server answered as documented", flush=True)


def keep_to_loopback():
    # aioice offers every address of the machine except loopback; the server listens on
    # loopback only, and no traffic of this test may leave the machine.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


# Identity and signatures.


def b64(data):
    return base64.b64encode(data).decode()


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def sha256_hex(text):
    return hashlib.sha256(text.encode()).hexdigest()


class Device:
    """This app's Ed25519 identity, made from a new 32-byte seed."""

    def __init__(self):
        self._key = Ed25519PrivateKey.from_private_bytes(os.urandom(32))
        raw = self._key.public_key().public_bytes(
            serialization.Encoding.Raw, serialization.PublicFormat.Raw
        )
        self.public_key = b64(raw)

    def sign(self, text):
        return b64(self._key.sign(text.encode()))


def verifies(public_key, signature, text):
    try:
        key = Ed25519PublicKey.from_public_bytes(base64.b64decode(public_key))
        key.verify(base64.b64decode(signature), text.encode())
        return True
    except (InvalidSignature, ValueError):
        return False


# The relay: signed JSON envelopes over HTTP POST.


class Relay:
    def __init__(self, base, device):
        self._base = base
        self._device = device
        # Only loopback is ever asked; a proxy from the environment must not step in.
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    async def call(self, path, request):
        answer = await asyncio.to_thread(self._post, path, request)
        if answer.get("ok") is not True:
            raise Mismatch(f"the relay refused {path}: {answer}")
        return answer

    def _post(self, path, request):
        body = json.dumps(request)
        now = str(int(time.time()))
        nonce = b64url(os.urandom(24))
        signed = "\n".join([TAG, path, now, nonce, sha256_hex(body)])
        envelope = {
            "key": self._device.public_key,
            "time": int(now),
            "nonce": nonce,
            "body": body,
            "sig": self._device.sign(signed),
        }
        post = urllib.request.Request(
            f"{self._base}/{path}.php",
            data=json.dumps(envelope).encode(),
            headers={"Content-Type": "application/json"},
            method="POST",
        )
        # A refusal comes with an error status and still has a JSON answer to read.
        try:
            with self._opener.open(post, timeout=HTTP_SECONDS) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as refusal:
            return json.loads(refusal.read())


# Pairing by the code the server shows.


def pair_mac(mac_key, side, key, name):
    return b64(hmac.new(mac_key, f"{side}\n{key}\n{name}".encode(), hashlib.sha256).digest())


async def pair(relay, device, grouped_code):
    code = grouped_code.replace("-", "")
    mac_key = hashlib.sha256(f"{TAG}/pair-mac/{code}".encode()).digest()
    server = await relay.call(
        "pair/claim",
        {
            "lookup": sha256_hex(f"{TAG}/pair-lookup/{code}"),
            "app_name": APP_NAME,
            "app_mac": pair_mac(mac_key, "app", device.public_key, APP_NAME),
        },
    )
    # The server's MAC proves that the computer which opened the code is the one that
    # showed it; an app that finds another one unpairs and gives up.
    expected = pair_mac(mac_key, "server", server["server_key"], server["server_name"])
    if server["server_mac"] != expected:
        await relay.call("unpair", {"server_id": server["server_id"]})
        raise Mismatch("the server's pairing MAC does not match the code")
    return server


# Signalling: a signed offer out, the signed answer back.


def signed_payload(device, kind, payload):
    p = json.dumps(payload)
    return json.dumps({"type": kind, "p": p, "sig": device.sign(f"{TAG}/signal\n{p}")})


async def connect(relay, device, server):
    # No ICE servers at all: aiortc would otherwise ask a public STUN server.
    connection = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    channel = connection.createDataChannel("hv", ordered=True, protocol="sctp")
    link = ChannelLink(connection, channel)

    # setLocalDescription returns once every candidate is gathered, so the offer's SDP is
    # complete, as the server expects (no trickling).
    await connection.setLocalDescription(await connection.createOffer())
    session = b64url(os.urandom(15))
    offer = {"session": session, "sdp": connection.localDescription.sdp, "ts": int(time.time())}
    await relay.call(
        "signal/send",
        {
            "to_server": server["server_id"],
            "session": session,
            "payload": signed_payload(device, "offer", offer),
        },
    )

    answer = await wait_for_answer(relay, server["server_key"], session)
    await connection.setRemoteDescription(RTCSessionDescription(answer["sdp"], "answer"))
    await within(link.opened.wait(), CHANNEL_SECONDS, "the hv channel to open")
    return link


async def wait_for_answer(relay, server_key, session):
    """The server's answer to `session`; mail from anyone else, unsigned or for another
    session is passed over, as an app must."""
    deadline = time.monotonic() + ANSWER_SECONDS
    while time.monotonic() < deadline:
        mail = await relay.call("signal/poll", {})
        for message in mail["messages"]:
            if message["from"] != server_key or message["session"] != session:
                continue
            reply = json.loads(message["payload"])
            if not verifies(server_key, reply.get("sig", ""), f"{TAG}/signal\n{reply.get('p')}"):
                continue
            p = json.loads(reply["p"])
            if p.get("session") != session:
                continue
            if reply["type"] == "error":
                raise Mismatch(f"the server refused the offer: {p['message']}")
            if reply["type"] == "answer":
                return p
        await asyncio.sleep(0.2)
    raise Mismatch(f"no answer to the offer within {ANSWER_SECONDS} s")


# The "hv" channel: JSON requests out, binary frames back.


class ChannelLink:
    """Sends requests on the channel and puts each answer together from its frames."""

    def __init__(self, connection, channel):
        self._connection = connection
        self._next_id = 1
        self._answers = {}
        self.opened = asyncio.Event()
        channel.on("open", self.opened.set)
        channel.on("message", self._on_message)
        self._channel = channel

    async def ask(self, op, **members):
        """The whole payload of the answer to `op`, or Mismatch with the error frame's text."""
        request_id = self._next_id
        self._next_id += 1
        answer = Answer()
        self._answers[request_id] = answer
        self._channel.send(json.dumps({"id": request_id, "op": op, **members}))
        try:
            await within(answer.done.wait(), REPLY_SECONDS, f"the answer to {op}")
        finally:
            del self._answers[request_id]
        if answer.error is not None:
            raise Mismatch(f"{op} was answered with the error {answer.error!r}")
        return bytes(answer.payload)

    def _on_message(self, message):
        # Text messages and frames too short for a header are not answers.
        if isinstance(message, str) or len(message) < 5:
            return
        request_id, flags = struct.unpack(">IB", message[:5])
        answer = self._answers.get(request_id)
        if answer is None:
            return
        if flags & 2:
            answer.error = message[5:].decode()
        else:
            answer.payload += message[5:]
        if flags & 1:
            answer.done.set()

    async def close(self):
        await self._connection.close()


class Answer:
    def __init__(self):
        self.payload = bytearray()
        self.error = None
        self.done = asyncio.Event()


# What the server must answer.


async def check_library(link, options):
    hello = json.loads(await link.ask("hello"))
    expect(hello["name"] == options.name, f"hello names {hello['name']!r}")
    expect(hello["songs"] == options.songs, f"hello counts {hello['songs']} songs")

    page = json.loads(gzip.decompress(await link.ask("library", offset=0)))
    expect(page["version"] == hello["library_version"], "the list's version is not hello's")
    expect(page["total"] == options.songs, f"the list's total is {page['total']}")
    expect(len(page["tracks"]) == options.songs, f"the page has {len(page['tracks'])} records")
    song = next((t for t in page["tracks"] if t["t"] == options.title), None)
    expect(song is not None, f"no record titled {options.title!r}")

    with open(options.file, "rb") as file:
        on_disk = file.read()
    expect(song["sz"] == len(on_disk), f"the record says {song['sz']} bytes")
    expect(song["ext"] == os.path.splitext(options.file)[1], f"the record's ext is {song['ext']}")
    read = await link.ask("read", track=song["id"])
    expect(read == on_disk, f"the read brought {len(read)} bytes unlike the file's {len(on_disk)}")


async def within(step, seconds, awaited):
    try:
        await asyncio.wait_for(step, seconds)
    except asyncio.TimeoutError:
        raise Mismatch(f"waited {seconds} s for {awaited}") from None


def expect(condition, fault):
    if not condition:
        raise Mismatch(fault)


if __name__ == "__main__":
    main()
