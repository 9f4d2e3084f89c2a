#!/usr/bin/env python3
"""A network link played on 127.0.0.1: a TCP proxy from LISTEN to TO that costs what a user's
link costs, so that a launch can be measured as a user waits for it.

  linkproxy.py --listen PORT --to PORT --rtt-ms N [--rate BYTES_PER_S] [--ready FILE]

- a connection costs one round trip before its first byte: what the client sends is passed on
  no earlier than one round trip after it connected (the handshake);
- every byte arrives one way (half the round trip) after it was sent, in both directions;
- what the server sends goes out at most at the downstream rate, per connection (a small
  answer beside a large one is served as TCP would share the link: it is not queued behind it).

A server's close is passed on after the bytes before it; a client that closes ends the
connection, and what the server still had queued for it is dropped. Writes FILE once listening; ends on SIGTERM.
"""

import argparse
import asyncio
import os
import signal
import time

# Bytes read per step, one TCP segment's payload (an MTU of 1500 with timestamps): a link hands
# bytes on as their segments arrive, so a step is what a real one can hold back. With 16 KiB
# steps the first bytes of an answer waited for the whole step at the downstream rate (15.6 ms
# at 1 MiB/s), which held back the probe's marker and made the launch over a 20 ms link 1.20 of
# a bare HEAD that waits for no body.
CHUNK_BYTES = 1448


class Direction:
    """One direction of one connection: each chunk read is written at its arrival time."""

    def __init__(self, reader, writer, one_way, rate=None, not_before=0.0):
        self.reader, self.writer = reader, writer
        self.one_way, self.rate, self.not_before = one_way, rate, not_before
        self.queue = asyncio.Queue()
        self.link_free = 0.0  # when the downstream has sent what it was given

    def arrival(self, size, now):
        sent = max(now, self.not_before)
        if self.rate:
            self.link_free = max(sent, self.link_free) + size / self.rate
            sent = self.link_free
        return sent + self.one_way

    async def read(self):
        try:
            while True:
                data = await self.reader.read(CHUNK_BYTES)
                await self.queue.put((self.arrival(len(data), time.monotonic()), data))
                if not data:
                    return
        except (ConnectionError, OSError):
            await self.queue.put((time.monotonic(), b""))

    async def write(self):
        try:
            while True:
                due, data = await self.queue.get()
                delay = due - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
                if not data:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                    return
                self.writer.write(data)
                await self.writer.drain()
        except (ConnectionError, OSError):
            pass


async def serve(args, client_reader, client_writer):
    accepted = time.monotonic()
    rtt = args.rtt_ms / 1000.0
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.to)
    except OSError:
        client_writer.close()
        return
    up = Direction(client_reader, server_writer, rtt / 2, not_before=accepted + rtt)
    down = Direction(server_reader, client_writer, rtt / 2, rate=args.rate)
    tasks = [asyncio.ensure_future(t) for t in (up.read(), up.write(), down.read(), down.write())]
    # The connection ends once the downstream has been passed on or the client has gone (the
    # clients measured never half-close).
    await asyncio.wait([tasks[3], tasks[0]], return_when=asyncio.FIRST_COMPLETED)
    for task in tasks:
        task.cancel()
    for writer in (client_writer, server_writer):
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--rtt-ms", type=float, required=True)
    parser.add_argument("--rate", type=float, default=None, help="downstream bytes per second")
    parser.add_argument("--ready", help="file written once listening")
    args = parser.parse_args()
    server = await asyncio.start_server(
        lambda r, w: serve(args, r, w), "127.0.0.1", args.listen, reuse_address=True
    )
    if args.ready:
        with open(args.ready + ".part", "w") as f:
            f.write(str(os.getpid()))
        os.replace(args.ready + ".part", args.ready)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
