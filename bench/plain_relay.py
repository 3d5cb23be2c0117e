#!/usr/bin/python3
"""The peer the proxy is measured against: a plain pass-through SMTP relay on
Debian's aiosmtpd that judges nothing. Each client's session keeps one
upstream connection of its own, and the client hears 250 for a message only
after the upstream took it (the upstream's own refusal otherwise), as the
proxy must. Loopback only; it ends by itself after its lifetime.

    usage: plain_relay.py UPSTREAM_PORT LIFETIME_S

Prints "port N" once it listens.
"""
import asyncio
import concurrent.futures
import smtplib
import socket
import sys
import time

from aiosmtpd.controller import Controller


class Relay:
    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        # One worker per client at once: a slow upstream answer holds no other client.
        self.workers = concurrent.futures.ThreadPoolExecutor(max_workers=128)

    def _send(self, session, envelope):
        try:
            upstream = getattr(session, "upstream", None)
            if upstream is None:
                upstream = session.upstream = smtplib.SMTP("127.0.0.1", self.upstream_port, timeout=60)
            upstream.sendmail(envelope.mail_from, envelope.rcpt_tos, envelope.original_content)
        except smtplib.SMTPResponseException as error:
            return "%d %s" % (error.smtp_code, error.smtp_error.decode("utf-8", "replace"))
        except smtplib.SMTPRecipientsRefused as error:
            code, text = next(iter(error.recipients.values()))
            return "%d %s" % (code, text.decode("utf-8", "replace"))
        except (smtplib.SMTPException, OSError):
            session.upstream = None
            return "451 4.4.1 Upstream failed"
        return "250 2.0.0 Relayed"

    async def handle_DATA(self, server, session, envelope):
        return await asyncio.get_running_loop().run_in_executor(self.workers, self._send, session, envelope)

    async def handle_QUIT(self, server, session, envelope):
        upstream = getattr(session, "upstream", None)
        if upstream is not None:
            session.upstream = None
            self.workers.submit(upstream.quit)
        return "221 Bye"


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    # The controller must know its port before it starts.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    controller = Controller(Relay(int(sys.argv[1])), hostname="127.0.0.1", port=port, decode_data=False)
    controller.start()
    print("port %d" % port, flush=True)
    try:
        time.sleep(float(sys.argv[2]))
    finally:
        controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
