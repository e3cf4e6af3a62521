#!/usr/bin/env python3
"""A scripted SMTP peer for exact dialogues on 127.0.0.1. The script is a JSON list of steps:
  ["send", "220 text"]   one reply line (CR LF added)
  ["raw", "bytes"]       bytes as they are
  ["read"]               one line from the client, recorded
  ["data"]               the client's data up to the "." line, recorded as one entry
  ["starttls"]           TLS handshake as the server (certificate and key from the arguments)
  ["close"]              closes the connection
  ["stall"]              sends and reads nothing until the client goes
Each received entry is appended to the log file as one JSON line. Prints the listening port on
its first line, serves one connection and ends."""
import asyncio
import json
import ssl
import sys


async def serve(reader, writer, steps, log, ctx, done):
    try:
        for step in steps:
            kind = step[0]
            if kind == "send":
                writer.write(step[1].encode() + b"\r\n")
                await writer.drain()
            elif kind == "raw":
                writer.write(step[1].encode())
                await writer.drain()
            elif kind == "read":
                line = await reader.readline()
                log.write(json.dumps(line.decode("utf-8", "surrogateescape").rstrip("\r\n")) + "\n")
                log.flush()
                if not line:
                    break
            elif kind == "data":
                data = b""
                while True:
                    line = await reader.readline()
                    if not line or line == b".\r\n":
                        break
                    data += line
                log.write(json.dumps(data.decode("utf-8", "surrogateescape")) + "\n")
                log.flush()
            elif kind == "starttls":
                await writer.start_tls(ctx)
            elif kind == "close":
                break
            elif kind == "stall":
                await reader.read()
    except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()
        done.set_result(None)


def main():
    steps = json.load(open(sys.argv[1]))
    log = open(sys.argv[2], "a")
    ctx = None
    if len(sys.argv) > 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])

    async def run():
        done = asyncio.get_running_loop().create_future()
        server = await asyncio.start_server(
            lambda r, w: serve(r, w, steps, log, ctx, done), host="127.0.0.1", port=0)
        print(server.sockets[0].getsockname()[1], flush=True)
        await done
        server.close()

    asyncio.run(run())


main()
