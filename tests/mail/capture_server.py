"""SMTP server on 127.0.0.1 that keeps what it receives, for the mail tests.

Usage: capture_server.py OUTPUT_DIR [PORT]
Prints the port it listens on, then for the n-th message accepted writes
OUTPUT_DIR/n.envelope (HELO name, sender, then one recipient a line), OUTPUT_DIR/n.eml
(the message as received, dots removed) and OUTPUT_DIR/n.body (the body decoded).
"""
import asyncio
import email
import email.policy
import os
import sys

from aiosmtpd.smtp import SMTP


class Capture:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, str(self.count))
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        body = message.get_payload(decode=True) or b""
        with open(base + ".eml", "wb") as out:
            out.write(raw)
        with open(base + ".body", "wb") as out:
            out.write(body)
        with open(base + ".envelope", "w", encoding="utf-8", newline="\n") as out:
            out.write(f"{session.host_name}\n{envelope.mail_from}\n")
            for rcpt in envelope.rcpt_tos:
                out.write(rcpt + "\n")
        return "250 Message accepted"


async def main():
    handler = Capture(sys.argv[1])
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="capture.test"), host="127.0.0.1",
        port=int(sys.argv[2]) if len(sys.argv) > 2 else 0, reuse_address=True)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
