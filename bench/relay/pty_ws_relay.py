#!/usr/bin/python3
"""The bare peers of the terminal benchmarks: a WebSocket server on 127.0.0.1 (it prints its port
on the first line). A text message that is a command line is run with bash in a pseudo terminal
of its own, and every read of the terminal's output (at most 4096 bytes, as the app's reader
does) is sent as one binary frame: no bridge, no flow control, no JSON. A text message that is a
JSON object {"floor": [program, args...]} runs that program in a pseudo terminal of its own whose
output is read and thrown away, the child's own run with nothing after the terminal holding it
back, and answers {"floorMs": ..., "status": ..., "read": [bytes read so far, after each read],
"at": [ms after the start at which each read returned]} as text."""
import asyncio
import json
import os
import subprocess
import sys
import time

import websockets

CHUNK = 4096


async def run(ws, command):
    master, slave = os.openpty()
    child = subprocess.Popen(["/bin/bash", "-c", command], stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True, close_fds=True)
    os.close(slave)
    loop = asyncio.get_running_loop()
    chunks = asyncio.Queue()

    def readable():
        try:
            data = os.read(master, CHUNK)
        except OSError:
            data = b""
        if not data:
            loop.remove_reader(master)
        chunks.put_nowait(data)

    loop.add_reader(master, readable)
    while True:
        data = await chunks.get()
        if not data:
            break
        await ws.send(data)
    os.close(master)
    await loop.run_in_executor(None, child.wait)


def floor(argv):
    """From the start of the child to its end with all its output read: a plain blocking read
    loop on a thread of its own, the cheapest reader there is, so the child never waits for it.
    It notes how many bytes it had read by when, for the page to feed a bare emulator at the pace
    the terminal delivered them."""
    master, slave = os.openpty()
    t0 = time.monotonic()
    child = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                             close_fds=True)
    os.close(slave)
    got, read, at = 0, [], []
    while True:
        try:
            data = os.read(master, 1 << 16)
        except OSError:  # EIO: the child's side is closed
            break
        if not data:
            break
        at.append(time.monotonic())
        got += len(data)
        read.append(got)
    child.wait()
    ms = (time.monotonic() - t0) * 1000
    os.close(master)
    return {"floorMs": ms, "status": child.returncode, "read": read,
            "at": [round((t - t0) * 1000, 3) for t in at]}


async def serve(ws, path=None):
    try:
        async for message in ws:
            if not isinstance(message, str):
                continue
            if message.startswith("{"):
                argv = json.loads(message)["floor"]
                answer = await asyncio.get_running_loop().run_in_executor(None, floor, argv)
                await ws.send(json.dumps(answer))
            else:
                await run(ws, message)
    except websockets.ConnectionClosed:
        pass  # the page went away


async def main():
    async with websockets.serve(serve, "127.0.0.1", 0, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        # Ends when whoever started it closes its standard input.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


asyncio.run(main())
