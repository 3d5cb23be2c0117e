#!/usr/bin/env python3
"""The events the module writes under ravelhost, and ravelctl's reset and
automatic-handling switch, read from Wine's event log stub: which scenario
writes which ids with which texts; an ordinary e-mail writes none; events
off by policy writes none; the subject only with the policy. The reference settings store with
automatic clean on, so a detection stops without asking. A prefix of its
own.

    usage: host_events_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import time

import event_trace
from event_trace import ERROR, INFORMATION, WARNING

HOST = "Ravelgate command-line host (ravelhost.exe)"
LEFT_OUT = "(not recorded: policy Events\\IncludeSubject is not set)"
POLICY_KEY = "HKCU\\Software\\Policies\\Ravelgate\\Events"
BURST = ["samples/%02d-burst-%d.eml" % (i + 4, i) for i in range(1, 7)]
ORDINARY = ["samples/01-plain.eml", "samples/02-alternative-qp.eml", "samples/03-base64-utf8.eml"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Prefix:
    def __init__(self, source, build, prefix):
        self.source, self.build = source, build
        self.env = dict(os.environ, RAVELGATE_WINEPREFIX=prefix)
        self.bin = os.path.join(build, "bin")

    def run(self, *args, traced=False, timeout=120):
        env = event_trace.environment(self.env) if traced else self.env
        return subprocess.run([os.path.join(self.build, "wine-run"), *args], env=env, cwd=self.bin,
                              capture_output=True, text=True, encoding="utf-8", errors="replace", timeout=timeout)

    def events(self, *args):
        """The events of one traced run, which must end well."""
        done = self.run(*args, traced=True)
        check(done.returncode == 0, "%s exited with %d: %s" % (args[0], done.returncode, done.stderr[-800:]))
        return event_trace.parse(done.stderr), done.stderr

    def host(self, *files):
        return self.events("ravelhost.exe", *[os.path.join(self.source, f) for f in files])

    def reset(self):
        return self.run("ravelctl.exe", "reset", "--yes")

    def policy(self, name, value):
        args = ("reg", "add", POLICY_KEY, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f")
        check(self.run(*args).returncode == 0, "setting policy %s" % name)

    def no_policy(self):
        self.run("reg", "delete", POLICY_KEY, "/f")


def stop_inserts(test, numbers, recipients, subject=LEFT_OUT):
    return [test, numbers, recipients, HOST, "automatic handling", subject]


def burst_stops(p):
    """The burst's first goes unremarked, each later one is a stop."""
    events, err = p.host(*BURST)
    if check(len(events) == 5, "the burst wrote %d events, not 5: %r" % (len(events), events)):
        for event in events:
            check(event.id == 1000 and event.level == WARNING, "not a stop: %r" % event)
            check(event.inserts == stop_inserts("send rate", "the limit is 2 e-mails within 3 seconds", "1"),
                  "stop texts: %r" % event.inserts)
    return events


def many_recipients(p):
    cases = [
        ("recording", [], 1000, WARNING,
         stop_inserts("too many recipients", "12 recipients (10 or more stops)", "12")),
        ("query-only", ["--query-only"], 1001, INFORMATION,
         ["too many recipients", "12 recipients (10 or more stops)", "12", HOST, LEFT_OUT]),
    ]
    for name, options, event_id, level, inserts in cases:
        p.reset()
        events, _ = p.events("ravelhost.exe", *options, os.path.join(p.source, "samples", "04-many-cc.eml"))
        if check(len(events) == 1, "%s: %d events: %r" % (name, len(events), events)):
            check((events[0].id, events[0].level) == (event_id, level), "%s: %r" % (name, events[0]))
            check(events[0].inserts == inserts, "%s texts: %r" % (name, events[0].inserts))


def ordinary(p):
    events, _ = p.host(*ORDINARY)
    check(events == [], "ordinary e-mails wrote events: %r" % events)


def policy(p):
    # Automatic handling set by policy: the stop says so.
    args = ("reg", "add", POLICY_KEY.rsplit("\\", 1)[0], "/v", "HMO:AutoClean", "/t", "REG_DWORD", "/d", "8", "/f")
    check(p.run(*args).returncode == 0, "setting the automatic handling policy")
    events, _ = p.host(*BURST)
    check(len(events) == 5 and all(e.inserts[4] == "automatic handling, set by user policy" for e in events),
          "automatic handling by policy: %r" % events)
    p.run("reg", "delete", POLICY_KEY.rsplit("\\", 1)[0], "/v", "HMO:AutoClean", "/f")
    p.reset()
    p.policy("Enabled", 0)
    p.reset()
    events, err = p.host(*BURST)
    check(events == [] and "RegisterEventSourceW" not in err, "events off by policy still wrote: %r" % events)
    # IncludeSubject 1 lets the subject in; any other value keeps it out.
    for include, subject in [(1, "Re: your document"), (2, LEFT_OUT), (0, LEFT_OUT)]:
        p.no_policy()
        p.policy("IncludeSubject", include)
        p.reset()
        events, _ = p.host(*BURST)
        check(len(events) == 5 and all(e.inserts[5:] == [subject] for e in events),
              "IncludeSubject %d: %r" % (include, events))
    p.no_policy()


def reset(p):
    # The region lives only while a process holds it: ravelctl keep holds it
    # from before the host's run until after the reset.
    keeper = subprocess.Popen([os.path.join(p.build, "wine-run"), "ravelctl.exe", "keep", "60"], env=p.env,
                              cwd=p.bin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        check("holding the shared history open" in keeper.stderr.readline(), "ravelctl keep did not start")
        p.reset()
        p.host("samples/01-plain.eml", "samples/02-alternative-qp.eml")
        for dropped in ["2", "0"]:
            events, _ = p.events("ravelctl.exe", "reset", "--yes")
            if check(len(events) == 1, "reset wrote %d events: %r" % (len(events), events)):
                event = events[0]
                check((event.id, event.level) == (1006, INFORMATION), "not a reset: %r" % event)
                check(event.inserts[0] == dropped, "reset of %s said %r" % (dropped, event.inserts))
                check(event.inserts[1].startswith("ravelctl reset, run by ") and
                      " as ravelctl.exe (process " in event.inserts[1], "reset by: %r" % event.inserts)
    finally:
        keeper.kill()
        keeper.wait()


def faults(p):
    """A mail item that faults, and a history another program spoiled: each
    caught, each written as an error, and the verdicts as without events."""
    cases = [
        ("faulting", [], "verdict 0", 1007, lambda ins: ins[:2] == ["0xC0000005", "0"]),
        ("spoiled", ["1234"], "verdicts 1 1", 1005, lambda ins: ins[0] == "count 1234"),
    ]
    for verb, args, verdicts, event_id, texts_ok in cases:
        done = p.run("fault_child.exe", verb, *args, traced=True)
        check(done.returncode == 0 and done.stdout.strip() == verdicts,
              "%s: %d %r" % (verb, done.returncode, done.stdout))
        events = event_trace.parse(done.stderr)
        if check(len(events) == 1, "%s wrote %r" % (verb, events)):
            event = events[0]
            check((event.id, event.level) == (event_id, ERROR) and texts_ok(event.inserts) and
                  event.inserts[-1].startswith("fault_child.exe (process "), "%s: %r" % (verb, event))


def automatic_handling(p):
    """Automatic handling switched off and on again with ravelctl: one event
    each, saying which and who; setting it to what it already is writes
    none. Left on, as the other scenarios expect."""
    for value, expected in [("off", ["off"]), ("off", []), ("on", ["on"])]:
        events, _ = p.events("ravelctl.exe", "set", "auto-clean", value)
        check([e.inserts[0] for e in events] == expected, "auto-clean %s wrote %r" % (value, events))
        for event in events:
            check((event.id, event.level) == (1004, INFORMATION) and
                  event.inserts[1].startswith("ravelctl set auto-clean, run by ") and
                  " as ravelctl.exe (process " in event.inserts[1], "auto-clean %s: %r" % (value, event))


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "events-host-wineprefix")
    shutil.rmtree(prefix, ignore_errors=True)
    p = Prefix(source, build, prefix)
    try:
        subprocess.run([os.path.join(source, "scripts", "wine-boot"), prefix], env=p.env, check=True, timeout=300)
        check(p.run("regsvr32", "/s", "RavelSettings.dll").returncode == 0, "registering the settings store")
        # Automatic clean on; the send-rate test at 2 e-mails within 3 s (the
        # burst's are a second apart); at most 9 recipients.
        for key, value in [("RG:ENABLE", "1"), ("HMO:AutoClean", "8"), ("RG:MINTIMELIMIT", "66306"),
                           ("RG:MAXRCPT", "65546")]:
            check(p.run("ravelctl.exe", "raw", "set", key, value).returncode == 0, "setting " + key)
        if not failures:
            for scenario in [burst_stops, many_recipients, ordinary, policy, reset, faults, automatic_handling]:
                p.reset()
                scenario(p)
    finally:
        subprocess.run([os.path.join(source, "scripts", "wine-stop"), prefix], env=p.env)
        shutil.rmtree(prefix, ignore_errors=True)
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("each scenario wrote exactly its events")
    return 0


if __name__ == "__main__":
    sys.exit(main())
