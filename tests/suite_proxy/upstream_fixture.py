#!/usr/bin/python3
"""The real upstream server of the proxy's tests: aiosmtpd from Debian, on
a loopback port, writing each message it takes to a folder. It ends by
itself after its lifetime.

    usage: upstream_fixture.py FOLDER PORT LIFETIME_S [--refuse ADDRESS]
               [--starttls CERT KEY | --implicit-tls CERT KEY]
               [--auth USER:PASSWORD [--only-mechanism PLAIN|LOGIN]] [--idle-timeout S]
               [--tls-min-version V] [--tls-max-version V] [--security-level N]
               [--listen ADDRESS]
               [--reply-text TEXT] [--stall-auth SECONDS]
               [--pipelining] [--slow-recipient ADDRESS SECONDS] [--forward ADDRESS]
               [--record-received FILE]

With --starttls the server offers STARTTLS and takes no mail before it;
with --implicit-tls it speaks TLS from the first byte (the port 465 way).
With --auth it offers AUTH PLAIN and LOGIN (after TLS, or in the clear
when it speaks no TLS), or only the one --only-mechanism names, and takes
no mail without them.
With --record-received it appends every byte its sessions receive to FILE
(of a plain session: all that crossed the network).
With --reply-text it answers the end of each message's data with TEXT as
given, line breaks and all (a server that speaks badly); a message is kept
only when TEXT starts with 2.
With --stall-auth it takes SECONDS over each AUTH before it answers, and
answers nothing else meanwhile (a server that hangs at the sign-in).

With --pipelining it offers PIPELINING (RFC 2920) in its EHLO and writes
beside each message it takes whether its RCPT commands had arrived before
its MAIL was answered (NNN.pipelined: yes or no).
With --slow-recipient it takes SECONDS over the RCPT of ADDRESS, serving
other sessions meanwhile, after writing the file slow-begun in FOLDER.

--tls-min-version and --tls-max-version (1.0, 1.1, 1.2 or 1.3) bound the TLS
versions the server speaks. --security-level sets OpenSSL's security level:
0 is what it takes for this OpenSSL to load an MD5- or SHA-1-signed
certificate or to speak TLS 1.0 or 1.1 at all. --listen is the loopback
address to serve on (default 127.0.0.1; ::1 for IPv6).

PORT 0 lets the system pick; the port is printed as "port N".
"""
import argparse
import asyncio
import os
import socket
import ssl
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


# The old versions are what some cases serve on purpose.
warnings.filterwarnings("ignore", r"ssl\.TLSVersion\.TLSv1", DeprecationWarning)
VERSIONS = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2,
            "1.3": ssl.TLSVersion.TLSv1_3}


class Keeper:
    reply = "250 2.0.0 Taken"  # the answer to the end of the data
    pipelining = False
    slow = None  # (address, seconds)
    forwarded = None  # an address taken with 251, "not local; will forward"

    def __init__(self, folder, refused):
        self.folder, self.refused, self.count = folder, refused, 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.pipelining:
            responses.insert(-1, "250-PIPELINING")
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        # What the client sent after MAIL without waiting for its reply.
        session.pipelined = b"RCPT" in bytes(server._reader._buffer)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == self.refused:
            return "550 5.1.1 No such user here"
        if self.slow and address == self.slow[0]:
            open(os.path.join(self.folder, "slow-begun"), "w").close()
            await asyncio.sleep(self.slow[1])
        envelope.rcpt_tos.append(address)
        return "251 2.1.5 User not local; will forward" if address == self.forwarded else "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if not self.reply.startswith("2"):
            return self.reply  # refused: nothing taken
        self.count += 1
        path = os.path.join(self.folder, "%03d" % self.count)
        with open(path + ".envelope", "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        with open(path + ".data", "wb") as f:
            f.write(envelope.original_content)
        with open(path + ".peer", "w") as f:
            f.write("%s %d\n" % tuple(session.peer[:2]))
        if self.pipelining:
            with open(path + ".pipelined", "w") as f:
                f.write("yes\n" if getattr(session, "pipelined", False) else "no\n")
        return self.reply


class RecordingSMTP(SMTP):
    """aiosmtpd's server that keeps what arrives on the connection."""
    record = None

    def data_received(self, data):
        with open(self.record, "ab") as f:
            f.write(data)
        super().data_received(data)


class RecordingController(Controller):
    def factory(self):
        return RecordingSMTP(self.handler, **self.SMTP_kwargs)


class BoundedController(Controller):
    """aiosmtpd starts its server by connecting to it once, with a client
    of today's defaults (TLS 1.2 or later, OpenSSL's default level); that
    client fails against a server bounded to older versions or a lower
    level, so this one speaks what the server does."""

    def __init__(self, *args, client_context, **kwargs):
        super().__init__(*args, **kwargs)
        self.client_context = client_context

    def _trigger_server(self):
        if not self.ssl_context:
            return super()._trigger_server()
        with socket.create_connection((self.hostname, self.port), 1.0) as raw, \
                self.client_context.wrap_socket(raw) as s:
            s.recv(1024)


def bounded(context, args):
    """context bounded as args say; the client context that can reach it,
    or None where the bounds leave today's defaults alone."""
    if args.security_level is None and not args.tls_min_version and not args.tls_max_version:
        return None
    client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client.check_hostname = False
    client.verify_mode = ssl.CERT_NONE
    for each in (context, client):
        # Before the certificate: the level decides which signatures load.
        if args.security_level is not None:
            each.set_ciphers("DEFAULT:@SECLEVEL=%d" % args.security_level)
        if args.tls_min_version:
            each.minimum_version = VERSIONS[args.tls_min_version]
        if args.tls_max_version:
            each.maximum_version = VERSIONS[args.tls_max_version]
    return client


class Authenticator:
    def __init__(self, user, password, stall=0):
        self.user, self.password, self.stall = user.encode(), password.encode(), stall

    def __call__(self, server, session, envelope, mechanism, auth_data):
        # Called on the server's only loop: the whole server hangs meanwhile.
        time.sleep(self.stall)
        good = getattr(auth_data, "login", None) == self.user and getattr(auth_data, "password", None) == self.password
        # handled=False: aiosmtpd itself answers a refusal (535 5.7.8).
        return AuthResult(success=good, handled=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("port", type=int)
    parser.add_argument("lifetime", type=float)
    parser.add_argument("--refuse")
    parser.add_argument("--forward", help="take this recipient with 251, a success that forwards")
    parser.add_argument("--starttls", nargs=2)
    parser.add_argument("--implicit-tls", nargs=2)
    parser.add_argument("--auth")
    parser.add_argument("--only-mechanism", help="offer just this AUTH mechanism")
    parser.add_argument("--idle-timeout", type=float, help="close a session idle this long (seconds)")
    parser.add_argument("--tls-min-version", choices=sorted(VERSIONS))
    parser.add_argument("--tls-max-version", choices=sorted(VERSIONS))
    parser.add_argument("--security-level", type=int, choices=range(6))
    parser.add_argument("--listen", choices=("127.0.0.1", "::1"), default="127.0.0.1")
    parser.add_argument("--reply-text", help="the answer to the end of the data, sent as given")
    parser.add_argument("--stall-auth", type=float, default=0, help="seconds taken over each AUTH")
    parser.add_argument("--pipelining", action="store_true", help="offer PIPELINING")
    parser.add_argument("--slow-recipient", nargs=2, help="ADDRESS SECONDS: take that long over its RCPT")
    parser.add_argument("--record-received", help="append every byte received to this file")
    args = parser.parse_args()
    Keeper.pipelining = args.pipelining
    if args.slow_recipient:
        Keeper.slow = (args.slow_recipient[0], float(args.slow_recipient[1]))
    if args.reply_text is not None:
        Keeper.reply = args.reply_text
    Keeper.forwarded = args.forward
    folder, port = args.folder, args.port
    os.makedirs(folder, exist_ok=True)
    if port == 0:
        # The controller must know its port before it starts.
        family = socket.AF_INET6 if ":" in args.listen else socket.AF_INET
        with socket.socket(family) as probe:
            probe.bind((args.listen, 0))
            port = probe.getsockname()[1]
    options = {}
    client_context = None
    pair = args.starttls or args.implicit_tls
    if pair:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        client_context = bounded(context, args)
        context.load_cert_chain(*pair)
        if args.starttls:
            options.update(tls_context=context, require_starttls=True)
        else:
            options.update(ssl_context=context)
    if args.auth:
        user, password = args.auth.split(":", 1)
        options.update(authenticator=Authenticator(user, password, args.stall_auth), auth_required=True,
                       auth_require_tls=bool(pair))
        if args.only_mechanism:
            options["auth_exclude_mechanism"] = [m for m in ("PLAIN", "LOGIN") if m != args.only_mechanism]
    if args.idle_timeout:
        options["timeout"] = args.idle_timeout
    if client_context:
        controller = BoundedController(Keeper(folder, args.refuse), hostname=args.listen, port=port,
                                       decode_data=False, client_context=client_context, **options)
    else:
        kind = Controller
        if args.record_received:
            RecordingSMTP.record = args.record_received
            kind = RecordingController
        controller = kind(Keeper(folder, args.refuse), hostname=args.listen, port=port, decode_data=False, **options)
    controller.start()
    print("port %d" % port, flush=True)
    time.sleep(args.lifetime)
    controller.stop()


if __name__ == "__main__":
    main()
