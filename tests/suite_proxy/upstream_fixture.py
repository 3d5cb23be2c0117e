#!/usr/bin/python3
"""The real upstream server of the proxy's tests: aiosmtpd from Debian, on
a loopback port, writing each message it takes to a folder. It ends by
itself after its lifetime.

    usage: upstream_fixture.py FOLDER PORT LIFETIME_S [--refuse ADDRESS]

PORT 0 lets the system pick; the port is printed as "port N".
"""
import os
import socket
import sys
import time

from aiosmtpd.controller import Controller


class Keeper:
    def __init__(self, folder, refused):
        self.folder, self.refused, self.count = folder, refused, 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == self.refused:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, "%03d" % self.count)
        with open(path + ".envelope", "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        with open(path + ".data", "wb") as f:
            f.write(envelope.original_content)
        return "250 2.0.0 Taken"


def main():
    folder, port, lifetime = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    refused = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--refuse" else None
    os.makedirs(folder, exist_ok=True)
    if port == 0:
        # The controller must know its port before it starts.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
    controller = Controller(Keeper(folder, refused), hostname="127.0.0.1", port=port, decode_data=False)
    controller.start()
    print("port %d" % port, flush=True)
    time.sleep(lifetime)
    controller.stop()


if __name__ == "__main__":
    main()
