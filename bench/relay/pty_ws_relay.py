#!/usr/bin/python3
"""The bare relay peer of the terminal benchmarks: a WebSocket server on 127.0.0.1 (it prints
its port on the first line) that, for each text message it receives, runs that command line with
bash in a pseudo terminal of its own and sends every read of the terminal's output (at most 4096
bytes, as the app's reader does) as one binary frame: no bridge, no flow control, no JSON."""
import asyncio
import os
import subprocess
import sys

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


async def serve(ws, path=None):
    try:
        async for message in ws:
            if isinstance(message, str):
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
