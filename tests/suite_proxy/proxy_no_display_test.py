#!/usr/bin/env python3
"""ravelproxy where no alert can be shown (no display): a message the module
flags but can ask nobody about is held in the quarantine and refused, not
let go; --pass-unjudged lets it go as the module said. Every component is
registered and automatic clean is off, so the module tries to ask. Runs in
a prefix of its own, booted and used without DISPLAY.

    usage: proxy_no_display_test.py SOURCE_DIR BUILD_DIR
"""
import os
import subprocess
import sys
import time

# Before the harness starts anything: nothing here has a display.
os.environ.pop("DISPLAY", None)

import proxy_harness as harness  # noqa: E402
from proxy_harness import check  # noqa: E402

HELD = "554 5.7.1 Held: this message looks like it was sent by a mass-mailing worm and nobody could be asked"

CASES = [
    # (name, proxy options, what the burst's later messages are told, how many the quarantine holds)
    ("held when nobody can be asked", [], HELD, 2),
    ("let go as the module said, with --pass-unjudged", ["--pass-unjudged"], "250", 0),
]


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-no-display-wineprefix")
    out = os.path.join(build, "proxy-no-display")
    env = dict(os.environ, RAVELGATE_WINEPREFIX=prefix)
    log = ""
    try:
        subprocess.run([os.path.join(source, "scripts", "wine-boot"), prefix], env=env, check=True, timeout=300)
        registered = subprocess.run([os.path.join(source, "scripts", "register-components"), build], env=env,
                                    capture_output=True, text=True, timeout=300)
        check(registered.returncode == 0, "registering the components: " + registered.stderr[-500:])
        for name, options, later_told, held in CASES:
            proxy = harness.Proxy(build, prefix, out, "--no-tray", *options)
            try:
                time.sleep(4)  # a burst of its own, after the send rate's window
                told = [harness.send(proxy.port, "me@example.org", ["friend%d@example.net" % i],
                                     harness.mail("Re: your document", "See it.\r\n")) for i in range(3)]
                check(told[0] == "250", "%s: the burst's first was told %r" % (name, told[0]))
                for later in told[1:]:
                    check(later.startswith(later_told), "%s: a later one was told %r" % (name, later))
                quarantine = proxy.kept("quarantine")
                check(len(quarantine) == held, "%s: the quarantine holds %d" % (name, len(quarantine)))
                check(all(b"X-Ravelgate-Note: held: flagged as possibly sent by a mass-mailing worm and nobody "
                          b"could be asked" in kept for kept in quarantine),
                      "%s: a held message's note does not say why" % name)
                check(len(proxy.kept("outbox")) == 3 - held, "%s: the outbox holds %d" % (
                    name, len(proxy.kept("outbox"))))
            finally:
                proxy.stop()
            log += proxy.text()
    finally:
        subprocess.run([os.path.join(source, "scripts", "wine-stop"), prefix], env=env)
    if harness.failures:
        print(log)
        print("FAILED:\n  " + "\n  ".join(harness.failures))
        return 1
    print("a flagged message nobody could be asked about is held, unless --pass-unjudged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
