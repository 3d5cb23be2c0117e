#!/usr/bin/env python3
"""The alert path through ravelproxy as a person meets it: automatic clean
off, a burst of similar messages sent through the proxy, the module's slide
alert answered with a real pointer click on "Stop this e-mail" (xdotool,
as the demo driver answers it), the one-time question answered with the
box ticked, and the client told 554 while the message waits in the
quarantine; the Application log's events of each step, read from Wine's
event log stub in the proxy's output. Runs under the test display, in a
prefix of its own.

    usage: proxy_alert_test.py SOURCE_DIR BUILD_DIR
"""
import os
import subprocess
import sys
import threading
import time
import types

import proxy_harness as clients

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "events"))
import event_trace  # noqa: E402

STOP_BUTTON = "Stop this e-mail"
PROMPT_CAPTION = "Ravelgate - Automatic Handling"
PROMPT_CHECK_BOX = 1001
PROMPT_OK = 1
LEFT_OUT = "(not recorded: policy Events\\IncludeSubject is not set)"


def demo_driver(source):
    """The demo's own window answering (scripts/demo-driver), as a module."""
    path = os.path.join(source, "scripts", "demo-driver")
    # The script has no .py name, so it is run into a module of its own.
    module = types.ModuleType("demo_driver")
    module.__file__ = path
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


def check_events(events, port):
    """Started; then the answer, the stop it made, the tick and the refusal,
    in the order they were decided; nothing for the message that went."""
    ids = [e.id for e in events]
    if not clients.check(ids == [2000, 1002, 1000, 1004, 2002], "the events were %r" % events):
        return
    started, answer, stop, tick, refusal = events
    clients.check(started.inserts == ["127.0.0.1:%d" % port, "none (messages wait in the outbox)"],
                  "started: %r" % started.inserts)
    clients.check(answer.level == event_trace.INFORMATION and answer.inserts[0] == "stop this e-mail" and
                  answer.inserts[2:] == ["1", answer.inserts[3], LEFT_OUT] and
                  answer.inserts[3].startswith("a mail client on 127.0.0.1:"), "answer: %r" % answer.inserts)
    clients.check(stop.level == event_trace.WARNING and stop.inserts[0] == answer.inserts[1] and
                  stop.inserts[2:] == ["1", answer.inserts[3], "the person's answer to the alert", LEFT_OUT],
                  "stop: %r" % stop.inserts)
    clients.check(tick.inserts[0] == "on" and tick.inserts[1].startswith(
        "the person's tick in the one-time question, asked by ravelproxy.exe (process "), "tick: %r" % tick.inserts)
    clients.check(refusal.level == event_trace.WARNING and refusal.inserts[0].startswith("554 5.7.1 Refused") and
                  refusal.inserts[1].startswith("127.0.0.1:") and refusal.inserts[2] == "1" and
                  refusal.inserts[3].startswith("quarantine "), "refusal: %r" % refusal.inserts)


def prepare_asking_prefix(source, build, prefix, raw_settings=()):
    """A prefix in which the module asks a person: the components registered,
    automatic clean off, the given raw settings ((name, value, what) each)
    set, and the one-time question not yet answered, also in a prefix an
    earlier run left. The window probe is pointed at it too."""
    os.environ["RAVELGATE_WINEPREFIX"] = prefix
    clients.prepare_prefix(source, build, prefix)
    registered = subprocess.run([os.path.join(source, "scripts", "register-components"), build],
                                capture_output=True, text=True, timeout=300)
    clients.check(registered.returncode == 0, "registering the components: " + registered.stderr[-500:])
    run = lambda *args: subprocess.run([os.path.join(build, "wine-run"), *args], cwd=os.path.join(build, "bin"),
                                       capture_output=True, timeout=120)
    for name, value, what in (("HMO:AutoClean", "0", "automatic clean off"),) + tuple(raw_settings):
        clients.check(run("ravelctl.exe", "raw", "set", name, value).returncode == 0, what)
    clients.check(run("ravelctl.exe", "automode", "clear").returncode == 0, "clearing the one-time answer")


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-alert-wineprefix")
    out = os.path.join(build, "proxy-alert")
    prepare_asking_prefix(source, build, prefix)

    driver = demo_driver(source)
    os.environ["WINEDEBUG"] = event_trace.TRACE_CHANNELS  # the proxy's events into its output
    try:
        proxy = clients.Proxy(build, prefix, out)
    finally:
        del os.environ["WINEDEBUG"]
    session = driver.Session(build, out)
    told = {}
    try:
        def burst():
            for i in range(2):
                told[i] = clients.send(proxy.port, "me@example.org", ["pal%d@example.net" % i],
                                       clients.mail("Re: the photos", "Have a look.\r\n"))

        sender = threading.Thread(target=burst)
        sender.start()

        def is_slide_alert(window):
            return window["topmost"] and driver.child(
                window, lambda c: driver.button_text(c) == STOP_BUTTON) is not None

        try:
            alert = session.settled(session.wait_for("slide alert", is_slide_alert, 120))
            # The alert names the client by its connection: a Linux client has
            # no Windows process to name, so its address is what is said.
            session.screenshot("slide-alert.png")
            texts = [c["text"] for c in alert["children"]]
            clients.check(any(t.startswith("Sent by: a mail client on 127.0.0.1:") for t in texts),
                          "the alert does not name the client: %r" % texts)
            session.click(driver.child(alert, lambda c: driver.button_text(c) == STOP_BUTTON))
            # The one-time question whether to stop such messages by itself
            # from now on: answered with the box ticked.
            prompt = session.wait_for("prompt", lambda w: w["text"] == PROMPT_CAPTION, 30)
            session.click(driver.child(prompt, lambda c: c["id"] == PROMPT_CHECK_BOX))
            ticked = session.refreshed(prompt)
            clients.check(ticked and driver.child(ticked, lambda c: c["id"] == PROMPT_CHECK_BOX).get("checked"),
                          "the prompt's box is not ticked")
            session.click(driver.child(ticked or prompt, lambda c: c["id"] == PROMPT_OK))
        except (TimeoutError, RuntimeError) as error:
            clients.check(False, "the alert could not be answered: %s" % error)
        sender.join(120)
        clients.check(told.get(0) == "250", "the burst's first was told %r" % told.get(0))
        clients.check(str(told.get(1)).startswith("554 5.7.1 Refused"), "the stopped message was told %r" % told.get(1))
        quarantine = proxy.kept("quarantine")
        clients.check(len(quarantine) == 1 and b"pal1@example.net" in quarantine[0],
                      "the quarantine holds %d messages" % len(quarantine))
        clients.check(len(proxy.kept("outbox")) == 1, "the stopped message went to the outbox too")
        check_events(event_trace.parse(proxy.text()), proxy.port)
    finally:
        proxy.stop()
    if clients.failures:
        print(proxy.text())
        print("FAILED:\n  " + "\n  ".join(clients.failures))
        return 1
    print("the alert was answered with a click; the message was refused and kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
