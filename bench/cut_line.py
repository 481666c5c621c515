#!/usr/bin/env python3
"""A TCP proxy on loopback that cuts the first connection once the server has sent CUT_BYTES
through it, and counts every byte the server sent through it in all. TLS passes through as it
is, so the count holds the records' few bytes of framing too.

    cut_line.py TARGET_PORT CUT_BYTES COUNT_FILE

Prints "cut line listening on PORT"; writes the bytes sent so far to COUNT_FILE after each
connection ends.
"""
import asyncio
import sys


async def main():
    target_port, cut_bytes, count_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    state = {"sent": 0, "connections": 0}

    def record():
        with open(count_file, "w") as f:
            f.write("%d\n" % state["sent"])

    async def handle(client_reader, client_writer):
        state["connections"] += 1
        cut = cut_bytes if state["connections"] == 1 else None
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        done = asyncio.Event()

        def end():
            done.set()
            for w in (client_writer, server_writer):
                try:
                    w.transport.abort()
                except (OSError, AttributeError):
                    pass

        async def upstream():
            try:
                while not done.is_set():
                    data = await client_reader.read(65536)
                    if not data:
                        break
                    server_writer.write(data)
                    await server_writer.drain()
            except (ConnectionError, OSError):
                pass
            end()

        async def downstream():
            passed = 0
            try:
                while not done.is_set():
                    data = await server_reader.read(65536)
                    if not data:
                        break
                    if cut is not None and passed + len(data) >= cut:
                        data = data[: cut - passed]
                        client_writer.write(data)
                        state["sent"] += len(data)
                        break
                    passed += len(data)
                    state["sent"] += len(data)
                    client_writer.write(data)
                    await client_writer.drain()
            except (ConnectionError, OSError):
                pass
            end()

        await asyncio.gather(upstream(), downstream(), return_exceptions=True)
        record()

    server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=64)
    record()
    print("cut line listening on %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
