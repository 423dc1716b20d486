"""SMTP server on 127.0.0.1 that keeps what it receives, for the mail tests.

Usage: capture_server.py OUTPUT_DIR [PORT] [--starttls CERT KEY | --tls CERT KEY]
                         [--login USER PASSWORD] [--no-plain] [--auth-in-clear]
                         [--tls12 CIPHERS] [--echo-auth]
Prints the port it listens on, then for the n-th message accepted writes
OUTPUT_DIR/n.envelope (HELO name, sender, then one recipient a line), OUTPUT_DIR/n.eml
(the message as received, dots removed), OUTPUT_DIR/n.body (the body decoded),
OUTPUT_DIR/n.headers (From and Subject as a mail reader shows them), OUTPUT_DIR/n.text (the
text/plain part of a multipart/alternative mail, decoded; the body is then its HTML part),
OUTPUT_DIR/n.defects (what Python's strict policy finds wrong, one a line; empty when
nothing) and OUTPUT_DIR/n.login (the user who logged in). OUTPUT_DIR/commands gets one line per command received:
"tls" or "clear", then the command word; OUTPUT_DIR/commands-tls the reason of a failed
STARTTLS handshake, as the server's TLS library tells it.

--starttls offers STARTTLS and refuses anything but EHLO, STARTTLS and QUIT before it;
--tls speaks TLS from the first byte; --login requires AUTH with these credentials;
--no-plain offers AUTH LOGIN only; --auth-in-clear offers AUTH without TLS (a server
that would take a password in clear); --smtputf8 offers SMTPUTF8; --refuse ADDRESS refuses
that recipient with 550; --tls12 speaks TLS 1.2 at most, with these OpenSSL cipher suites
only (a server that a client must refuse); --echo-auth refuses every login, quoting back
what the client sent (a server that echoes the AUTH line).
"""
import argparse
import asyncio
import base64
import email
import email.policy
import logging
import os
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def strict_defects(raw, smtputf8):
    """What the strict policy refuses or notes in the message, one line each. Without
    SMTPUTF8 the message must be 7-bit; with it, its header is UTF-8 (RFC 6532)."""
    found = []
    try:
        if any(byte > 127 for byte in raw) and not smtputf8:
            found.append("8-bit byte in a 7-bit message")
        message = email.message_from_string(raw.decode("utf-8"), policy=email.policy.strict)
        for part in message.walk():
            found += [f"{type(d).__name__}: {d}" for d in part.defects]
            for name, value in part.items():
                # Python does not know RFC 6532: a UTF-8 local part is its "defect" always.
                found += [f"{name}: {type(d).__name__}: {d}"
                          for d in getattr(value, "defects", ())
                          if not (smtputf8 and type(d).__name__ == "NonASCIILocalPartDefect")]
    except Exception as error:  # strict raises on the first defect
        found.append(f"{type(error).__name__}: {error}")
    return "".join(line + "\n" for line in found)


class Capture:
    def __init__(self, directory, refused=()):
        self.directory = directory
        self.count = 0
        self.refused = set(refused)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 <" + address + ">: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, str(self.count))
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        text = b""
        if message.is_multipart():
            parts = message.get_payload()
            text = parts[0].get_payload(decode=True) or b""
            body = parts[-1].get_payload(decode=True) or b""
        else:
            body = message.get_payload(decode=True) or b""
        with open(base + ".text", "wb") as out:
            out.write(text)
        with open(base + ".defects", "w", encoding="utf-8", newline="\n") as out:
            out.write(strict_defects(raw, envelope.smtp_utf8))
        with open(base + ".eml", "wb") as out:
            out.write(raw)
        with open(base + ".body", "wb") as out:
            out.write(body)
        with open(base + ".envelope", "w", encoding="utf-8", newline="\n") as out:
            out.write(f"{session.host_name}\n{envelope.mail_from}\n")
            for rcpt in envelope.rcpt_tos:
                out.write(rcpt + "\n")
        shown = email.message_from_bytes(raw, policy=email.policy.default)
        with open(base + ".headers", "w", encoding="utf-8", newline="\n") as out:
            out.write(f"From: {shown['From']}\nSubject: {shown['Subject']}\n")
        with open(base + ".login", "wb") as out:
            out.write(getattr(session.auth_data, "login", None) or b"")
        return "250 Message accepted"


class RecordingSMTP(SMTP):
    """Notes every command word with whether it came under TLS."""

    def __init__(self, handler, log, implicit_tls, **kwargs):
        super().__init__(handler, **kwargs)
        self._log = log
        self._implicit_tls = implicit_tls
        for name, method in list(self._smtp_methods.items()):
            self._smtp_methods[name] = self._recorded(name, method)

    def _recorded(self, name, method):
        async def recorded(arg):
            secure = self._implicit_tls or self._tls_protocol is not None
            with open(self._log, "a", encoding="utf-8") as out:
                out.write(("tls " if secure else "clear ") + name + "\n")
            try:
                return await method(arg)
            except Exception as error:
                # What the client said when it broke off the handshake (its TLS alert).
                with open(self._log + "-tls", "a", encoding="utf-8") as out:
                    out.write(f"{error.__cause__ or error}\n")
                raise
        return recorded


def server_context(cert, key, tls12_ciphers=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if tls12_ciphers:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.set_ciphers(tls12_ciphers)
    return context


def echoed(mechanism, data):
    """The client's AUTH as a careless server quotes it in its refusal."""
    if mechanism == "PLAIN":
        blob = base64.b64encode(b"\0" + data.login + b"\0" + data.password).decode()
        return "535 5.7.8 refused: AUTH PLAIN " + blob
    return ("535 5.7.8 refused: " + base64.b64encode(data.login).decode() + " "
            + base64.b64encode(data.password).decode())


async def main():
    # Its deliberate warnings (AUTH offered in clear) are the point of some tests.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    warnings.simplefilter("ignore")
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("port", nargs="?", type=int, default=0)
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--login", nargs=2, metavar=("USER", "PASSWORD"))
    parser.add_argument("--no-plain", action="store_true")
    parser.add_argument("--auth-in-clear", action="store_true")
    parser.add_argument("--smtputf8", action="store_true")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--tls12", metavar="CIPHERS")
    parser.add_argument("--echo-auth", action="store_true")
    args = parser.parse_args()

    handler = Capture(args.directory, args.refuse)
    log = os.path.join(args.directory, "commands")
    options = {"hostname": "capture.test", "enable_SMTPUTF8": args.smtputf8}
    if args.starttls:
        options.update(tls_context=server_context(*args.starttls, args.tls12),
                       require_starttls=True)
    if args.login:
        user, password = (x.encode() for x in args.login)

        def authenticator(server, session, envelope, mechanism, data):
            if args.echo_auth:
                return AuthResult(success=False, handled=False,
                                  message=echoed(mechanism, data))
            return AuthResult(success=(data.login, data.password) == (user, password),
                              handled=False, auth_data=data)
        options.update(auth_required=True, authenticator=authenticator)
    if args.no_plain:
        options["auth_exclude_mechanism"] = ["PLAIN"]
    # Under implicit TLS the whole connection is encrypted, which aiosmtpd cannot tell.
    if args.tls or args.auth_in_clear:
        options["auth_require_tls"] = False

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: RecordingSMTP(handler, log, bool(args.tls), **options), host="127.0.0.1",
        port=args.port, reuse_address=True,
        ssl=server_context(*args.tls, args.tls12) if args.tls else None)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
