#!/usr/bin/env python3
"""A delay line on loopback: a TCP proxy that holds every chunk, in each direction, for the
one-way delay, and each new connection's set-up for one round trip (a TCP handshake), so that
a loopback server looks as far away as a real one. Bandwidth is not limited: chunks flow
back to back, each one late by the same delay.

    delay_line.py LISTEN_PORT TARGET_PORT ROUND_TRIP_MS

Prints "delay line listening on PORT" once it accepts connections (LISTEN_PORT 0: any port).
"""
import asyncio
import socket
import sys


async def pipe(reader, writer, delay):
    queue = asyncio.Queue()

    async def deliver():
        loop = asyncio.get_running_loop()
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    task = asyncio.create_task(deliver())
    loop = asyncio.get_running_loop()
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((loop.time() + delay, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await task
    except (ConnectionError, OSError):
        pass


async def main():
    listen_port, target_port, round_trip_ms = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    one_way = round_trip_ms / 2000.0

    async def handle(client_reader, client_writer):
        # The handshake's round trip: the client's first bytes wait in the socket meanwhile.
        await asyncio.sleep(2 * one_way)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        for w in (client_writer, server_writer):
            sock = w.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        await asyncio.gather(
            pipe(client_reader, server_writer, one_way),
            pipe(server_reader, client_writer, one_way),
            return_exceptions=True,
        )
        for w in (client_writer, server_writer):
            try:
                w.close()
            except OSError:
                pass

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port, backlog=256)
    port = server.sockets[0].getsockname()[1]
    print(f"delay line listening on {port}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
