#!/usr/bin/env python3
"""Messages of different clients are judged side by side: while the module's
slide alert waits on one client's message, another client's message is
judged, kept and answered, and the first client's messages are still
answered in their order once the alert is answered with a click. Automatic
clean off and the send-rate test off, so that only the burst's second
message (like its first) asks the person. Runs under the test display, in a
prefix of its own.

    usage: proxy_judging_test.py SOURCE_DIR BUILD_DIR
"""
import os
import sys
import threading
import time

import proxy_harness as clients
from proxy_alert_test import PROMPT_CAPTION, PROMPT_OK, STOP_BUTTON, demo_driver, prepare_asking_prefix

# How long the other client may wait for its answer while the alert is up:
# its verdict alone takes milliseconds.
OTHER_CLIENT_WAIT_S = 30


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-judging-wineprefix")
    out = os.path.join(build, "proxy-judging")
    prepare_asking_prefix(source, build, prefix, [("RG:MINTIMELIMIT", "0x00000302", "send-rate test off")])

    driver = demo_driver(source)
    proxy = clients.Proxy(build, prefix, out)
    session = driver.Session(build, out)
    told = {}
    try:
        def burst():
            for i in range(2):
                told["burst%d" % i] = clients.send(proxy.port, "me@example.org", ["pal%d@example.net" % i],
                                                   clients.mail("Re: the photos", "Have a look.\r\n"))

        def other():
            told["other"] = clients.send(proxy.port, "ann@example.org", ["bea@example.net"],
                                         clients.mail("Minutes of Tuesday", "Attached, as promised.\r\n"))
            told["other at"] = time.monotonic()

        sender = threading.Thread(target=burst)
        sender.start()

        def is_slide_alert(window):
            return window["topmost"] and driver.child(
                window, lambda c: driver.button_text(c) == STOP_BUTTON) is not None

        other_sender = threading.Thread(target=other)
        try:
            alert = session.settled(session.wait_for("slide alert", is_slide_alert, 120))
            other_sender.start()
            other_sender.join(OTHER_CLIENT_WAIT_S)
            clients.check(told.get("other") == "250",
                          "the other client was told %r while the alert waited" % told.get("other"))
            clients.check(session.refreshed(alert) is not None, "the alert was gone before it was answered")
            clients.check("burst1" not in told, "the flagged message was answered before the alert was")
            clicked_at = time.monotonic()
            session.click(driver.child(alert, lambda c: driver.button_text(c) == STOP_BUTTON))
            prompt = session.wait_for("prompt", lambda w: w["text"] == PROMPT_CAPTION, 30)
            session.click(driver.child(prompt, lambda c: c["id"] == PROMPT_OK))
            clients.check(told.get("other at", clicked_at) < clicked_at,
                          "the other client was answered only after the alert was")
        except (TimeoutError, RuntimeError) as error:
            clients.check(False, "the alert could not be answered: %s" % error)
        sender.join(120)
        if other_sender.ident is not None:
            other_sender.join(120)
        clients.check(told.get("burst0") == "250", "the burst's first was told %r" % told.get("burst0"))
        clients.check(str(told.get("burst1")).startswith("554 5.7.1 Refused"),
                      "the stopped message was told %r" % told.get("burst1"))
        outbox = proxy.kept("outbox")
        clients.check(len(outbox) == 2 and any(b"bea@example.net" in m for m in outbox),
                      "the outbox holds %d messages" % len(outbox))
        quarantine = proxy.kept("quarantine")
        clients.check(len(quarantine) == 1 and b"pal1@example.net" in quarantine[0],
                      "the quarantine holds %d messages" % len(quarantine))
        # Each message judged once: three log lines with a verdict.
        judged = [line for line in proxy.log_file().splitlines() if " verdict " in line]
        clients.check(len(judged) == 3, "the log has %d verdict lines" % len(judged))
    finally:
        proxy.stop()
    if clients.failures:
        print(proxy.text())
        print("FAILED:\n  " + "\n  ".join(clients.failures))
        return 1
    print("another client's message was judged and answered while the alert waited")
    return 0


if __name__ == "__main__":
    sys.exit(main())
