#!/usr/bin/env python3
"""ravelhost where there is no display: every component registered, but no
alert can be shown, so each flagged e-mail of the burst goes, and its line
says that nobody could be asked, why, and what that meant. Runs in a prefix
of its own, booted and used without DISPLAY.

    usage: no_display_test.py SOURCE_DIR BUILD_DIR
"""
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "events"))
import event_trace  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "host-no-display-wineprefix")
    shutil.rmtree(prefix, ignore_errors=True)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["RAVELGATE_WINEPREFIX"] = prefix
    try:
        subprocess.run([os.path.join(source, "scripts", "wine-boot"), prefix], env=env, check=True, timeout=300)
        registered = subprocess.run([os.path.join(source, "scripts", "register-components"), build], env=env,
                                    capture_output=True, text=True, timeout=300)
        check(registered.returncode == 0, "registering the components: " + registered.stderr[-500:])
        burst = sorted(glob.glob(os.path.join(source, "samples", "*-burst-*.eml")))
        check(len(burst) >= 3, "the burst samples are missing")
        host = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelhost.exe"), *burst],
                              env=event_trace.environment(env), capture_output=True, text=True, encoding="utf-8",
                              errors="replace", timeout=120)
        check(host.returncode == 0, "ravelhost exited with %d: %s" % (host.returncode, host.stderr[-500:]))
        lines = host.stdout.splitlines()
        for i, sample in enumerate(burst):
            line = next((l for l in lines if l.startswith(sample + ": ")), "")
            if not check(line, "no line for %s:\n%s" % (sample, host.stdout)):
                continue
            check(": allow (1) |" in line, "not let go: " + line)
            told = "| nobody could be asked: no alert could be shown (0x80070578" in line
            # The first of the burst is nothing out of the ordinary.
            check(told == (i > 0), "the line %s say why nobody was asked: %s" % ("does not" if i else "should not", line))
            if i > 0:
                check("is there a display?); the module lets a flagged e-mail go when it cannot ask | reason: send rate"
                      in line, "the line does not say what it meant: " + line)
        # Each flagged e-mail writes that nobody could be asked, as an error.
        events = event_trace.parse(host.stderr)
        check(len(events) == len(burst) - 1, "%d events for %d flagged e-mails: %r" % (len(events), len(burst) - 1,
                                                                                      events))
        for event in events:
            check(event.id == 1003 and event.level == event_trace.ERROR and len(event.inserts) == 6 and
                  event.inserts[0] == "send rate" and
                  event.inserts[4] == "the alert could not be shown (0x80070578)", "not shown: %r" % event)
    finally:
        subprocess.run([os.path.join(source, "scripts", "wine-stop"), prefix], env=env)
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("each flagged e-mail's line says that nobody could be asked without a display")
    return 0


if __name__ == "__main__":
    sys.exit(main())
