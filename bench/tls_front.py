#!/usr/bin/env python3
"""A TLS front for fake-service, as a CDN's https edge: every client connection is one TLS
handshake here and one plain connection to the service behind it, so the service's
per-connection throttle and numbering stay as they are. It speaks HTTP/1.1 keep-alive, one
request at a time per connection, and rewrites the audio addresses that chapter look-ups
answer (http://127.0.0.1:<service>) into its own https address.

    tls_front.py --backend PORT --cert FILE --key FILE [--public-port PORT]

--public-port: the port written into the rewritten addresses instead of the front's own, for a
relay (tests/far_link's far-link) that clients reach the front through.

Prints "listening on https://127.0.0.1:PORT"; on SIGTERM prints "accepted N" (TLS connections,
each one a handshake) and exits.
"""
import argparse
import asyncio
import signal
import ssl
import sys

CHUNK = 1 << 16


async def read_head(reader):
    try:
        return await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        return b""


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                return int(value.strip())
            except ValueError:
                return None
    return None


def with_length(head, length):
    lines = [line for line in head.split(b"\r\n")
             if line and line.split(b":")[0].strip().lower() != b"content-length"]
    return b"\r\n".join(lines + [b"Content-Length: %d" % length]) + b"\r\n\r\n"


class Front:
    def __init__(self, backend_port, public_port=0):
        self.backend_port = backend_port
        self.public_port = public_port
        self.accepted = 0
        self.port = 0

    async def pipe(self, reader, writer, length):
        while length is None or length > 0:
            data = await reader.read(CHUNK if length is None else min(CHUNK, length))
            if not data:
                return length is None
            writer.write(data)
            await writer.drain()
            if length is not None:
                length -= len(data)
        return True

    async def serve(self, client_reader, client_writer):
        self.accepted += 1
        try:
            backend_reader, backend_writer = await asyncio.open_connection(
                "127.0.0.1", self.backend_port)
        except OSError:
            client_writer.close()
            return
        own = b"http://127.0.0.1:%d" % self.backend_port
        ours = b"https://127.0.0.1:%d" % (self.public_port or self.port)
        try:
            while True:
                head = await read_head(client_reader)
                if not head:
                    break
                body = b""
                length = content_length(head)
                if length:
                    body = await client_reader.readexactly(length)
                method, target = head.split(b" ", 2)[:2]
                backend_writer.write(head + body)
                await backend_writer.drain()
                answer = await read_head(backend_reader)
                if not answer:
                    break
                status = int(answer.split(b" ", 2)[1])
                length = content_length(answer)
                if method == b"HEAD" or status in (204, 304) or 100 <= status < 200:
                    client_writer.write(answer)
                elif target.startswith(b"/ajax/path/") and length is not None:
                    data = (await backend_reader.readexactly(length)).replace(own, ours)
                    client_writer.write(with_length(answer, len(data)) + data)
                else:
                    client_writer.write(answer)
                    if not await self.pipe(backend_reader, client_writer, length):
                        break
                    if length is None:
                        break  # the body ended with the connection
                await client_writer.drain()
                if b"connection: close" in answer.lower():
                    break
        except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError, ValueError,
                IndexError):
            pass
        finally:
            for writer in (backend_writer, client_writer):
                try:
                    writer.close()
                except Exception:
                    pass


async def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--backend", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--public-port", type=int, default=0)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    loop = asyncio.get_running_loop()

    def quiet(loop, context):
        # A client that closes a connection mid-answer (a range handed on, a cancel) is normal
        # here, not worth a traceback.
        if isinstance(context.get("exception"), (ConnectionError, ssl.SSLError)):
            return
        loop.default_exception_handler(context)

    loop.set_exception_handler(quiet)
    front = Front(args.backend, args.public_port)
    server = await asyncio.start_server(front.serve, "127.0.0.1", 0, ssl=context,
                                        limit=1 << 20, backlog=512)
    front.port = server.sockets[0].getsockname()[1]
    print(f"listening on https://127.0.0.1:{front.port}", flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    server.close()
    print(f"accepted {front.accepted}", flush=True)


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
