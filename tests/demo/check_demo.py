#!/usr/bin/env python3
"""Runs `scripts/demo BUILD --unattended` in a Wine prefix of its own and
checks what a person would have seen: each window's texts and size as Win32
reported them (the demo records them in BUILD/demo/windows.json), that every
screenshot shows something, and the verdict of every replayed e-mail."""
import json
import os
import re
import signal
import subprocess
import sys
import time

SLIDE_WIDTH = 300            # config.ini, [Tolvaran_SlideAlert] width
PAGE_SIZE = (453, 365)       # config.ini, Ravelgate.html=453,365,1
SLIDE_BUTTONS = ["Stop this e-mail", "Show details", "Send it anyway"]
DIALOG_CAPTION = "Ravelgate - Possible E-mail Worm"
PROMPT_CAPTION = "Ravelgate - Automatic Handling"
PROMPT_TEXT_START = "Ravelgate can deal with suspicious e-mails on its own"
PROMPT_TEXT_END = "You will not be asked this question again."
SCREENSHOTS = ["1-slide-alert.png", "2-html-dialog.png", "2-alert-page.png",
               "3-prompt.png", "4-prompt-ticked.png"]
# Every detection is stopped: the first by the alert page's "Stop", the
# others automatically once the prompt's box was ticked.
EXPECTED_VERDICTS = {"01-plain.eml": 1, "02-alternative-qp.eml": 1, "03-base64-utf8.eml": 1,
                     "05-burst-1.eml": 1, "06-burst-2.eml": 2, "07-burst-3.eml": 2,
                     "08-burst-4.eml": 2, "09-burst-5.eml": 2, "10-burst-6.eml": 2,
                     "04-many-cc.eml": 2}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def size(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


def texts(window):
    return [c["text"].replace("&", "") for c in window["children"] if c["visible"]]


def colours(png):
    result = subprocess.run(["identify", "-format", "%k", png], capture_output=True, text=True)
    return int(result.stdout.strip() or 0)


def wine_processes(prefix):
    """The processes that run in the prefix (Wine's own included)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("WINEPREFIX=%s" % prefix).encode() in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            pass
    return found


def run_demo(source, build, env, timeout):
    """The demo in a process group of its own. Past its time the whole group
    ends, and the Wine server of its prefix with every process it runs."""
    process = subprocess.Popen([os.path.join(source, "scripts", "demo"), build, "--unattended"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               encoding="latin-1", env=env, start_new_session=True)
    started = time.monotonic()
    try:
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err, time.monotonic() - started
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            out, err = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=env["RAVELGATE_WINEPREFIX"]),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return None, out, err + "\n[the demo ran past %d s and was ended]\n" % timeout, timeout


def wine(build, env, *args):
    return subprocess.run([os.path.join(build, "wine-run"), *args], capture_output=True, text=True,
                          encoding="latin-1", env=env, cwd=os.path.join(build, "bin"), timeout=120)


# The user's own set-up before the demo: a recipient limit of 50 (which
# would let e-mail 04 go) and the settings store registered already.
USER_VALUES = {"RG:MAXRCPT": "65586", "RG:PATTERN": "0"}
STORE_CLASS = r"HKCR\CLSID\{939D50BC-F0C0-4CD3-9182-1DE522B25378}\InprocServer32"


def store_registered(build, env):
    return wine(build, env, "reg", "query", STORE_CLASS, "/ve").returncode == 0


def stop_prefix(env):
    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=env["RAVELGATE_WINEPREFIX"]),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=dict(env, WINEPREFIX=env["RAVELGATE_WINEPREFIX"]),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "demo-test-wineprefix")
    env = dict(os.environ, RAVELGATE_WINEPREFIX=prefix)
    if len(sys.argv) > 3 and sys.argv[3] == "--browser-fails":
        return browser_fails(source, build, env)

    subprocess.run([os.path.join(source, "scripts", "wine-boot"), prefix], check=True)
    for key, value in USER_VALUES.items():
        check(wine(build, env, "ravelctl.exe", "raw", "set", key, value).returncode == 0, "setting " + key)
    check(wine(build, env, "regsvr32", "/s", "RavelSettings.dll").returncode == 0, "registering the store")
    stop_prefix(env)

    returncode, out, err, _ = run_demo(source, build, env, 540)
    sys.stdout.write(out)
    sys.stderr.write(err)
    check(returncode == 0, "the demo exited with %s" % returncode)
    check(not wine_processes(prefix), "Wine processes of the demo's prefix outlived it")

    # The user's set-up is as the demo found it.
    for key, value in USER_VALUES.items():
        got = wine(build, env, "ravelctl.exe", "raw", "get", key).stdout.strip()
        check(got == value, "%s is %r after the demo, was %r" % (key, got, value))
    check(store_registered(build, env), "the demo unregistered the store it found registered")
    wine(build, env, "regsvr32", "/u", "/s", "RavelSettings.dll")
    for key in USER_VALUES:
        wine(build, env, "ravelctl.exe", "raw", "unset", key)
    stop_prefix(env)

    verdicts = {}
    for line in out.splitlines():
        m = re.match(r"^(?:.*\\)?(\S+\.eml): .+? \((\d+)\) \|", line)
        if m:
            verdicts[m.group(1)] = int(m.group(2))
    check(verdicts == EXPECTED_VERDICTS, "verdicts %s, expected %s" % (verdicts, EXPECTED_VERDICTS))

    out = os.path.join(build, "demo")
    try:
        with open(os.path.join(out, "windows.json"), encoding="utf-8") as f:
            seen = json.load(f)
    except OSError as error:
        failures.append("no windows.json: %s" % error)
        seen = {}

    slide = seen.get("slide_alert")
    if check(slide is not None, "the slide alert was not recorded"):
        check(slide["topmost"], "the slide alert is not topmost")
        check(size(slide["rect"])[0] == SLIDE_WIDTH,
              "slide alert width %d, expected %d" % (size(slide["rect"])[0], SLIDE_WIDTH))
        shown = texts(slide)
        check([t for t in shown if t in SLIDE_BUTTONS] == SLIDE_BUTTONS,
              "slide alert buttons %s" % shown)
        check(any("Possible e-mail worm" in t for t in shown), "slide alert title missing: %s" % shown)
        check(any("e-mails have been sent within" in t for t in shown),
              "the burst's message is missing: %s" % shown)
        # ravelhost names no program of its own: the alert names its process.
        check(any(t.startswith("Sent by: Ravelgate command-line host (ravelhost.exe)") for t in shown),
              "the slide alert does not name the sending program: %s" % shown)

    dialog = seen.get("html_dialog")
    if check(dialog is not None, "the HTML dialog was not recorded"):
        check(dialog["text"] == DIALOG_CAPTION, "dialog caption %r" % dialog["text"])
        width, height = size(dialog["rect"])
        check(width >= PAGE_SIZE[0] and height >= PAGE_SIZE[1],
              "dialog %dx%d, smaller than the page's %dx%d" % (width, height, *PAGE_SIZE))

    prompt = seen.get("prompt")
    if check(prompt is not None, "the prompt was not recorded"):
        check(prompt["text"] == PROMPT_CAPTION, "prompt caption %r" % prompt["text"])
        text = next((c["text"] for c in prompt["children"] if c["id"] == 1002), "")
        check(text.startswith(PROMPT_TEXT_START) and text.endswith(PROMPT_TEXT_END),
              "prompt text %r" % text)
        box = next((c for c in prompt["children"] if c["id"] == 1001), None)
        check(box is not None and not box["checked"], "the prompt's box is missing or ticked at first")
    ticked = seen.get("prompt_ticked")
    check(ticked is not None and any(c["id"] == 1001 and c.get("checked") for c in ticked["children"]),
          "the prompt's box was not ticked by the click")

    for name in SCREENSHOTS:
        path = os.path.join(out, name)
        if check(os.path.isfile(path), "screenshot %s missing" % name):
            check(colours(path) >= 8, "screenshot %s is blank (%d colours)" % (name, colours(path)))

    for failure in failures:
        print("FAILED: %s" % failure)
    return 1 if failures else 0


def browser_fails(source, build, env):
    """A browser that cannot start: the demo ends within a bounded time,
    says why, and leaves no Wine process behind."""
    returncode, out, err, seconds = run_demo(source, build, dict(env, RAVELGATE_CHROMIUM="/bin/false"), 240)
    sys.stdout.write(out)
    sys.stderr.write(err)
    check(returncode not in (0, None), "the demo exited with %s" % returncode)
    check("headless Chromium could not answer the alert page" in err, "the demo did not say why it stopped")
    check(seconds < 180, "the demo took %d s to give up" % seconds)
    check(not wine_processes(env["RAVELGATE_WINEPREFIX"]), "Wine processes of the demo's prefix outlived it")
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("the demo stopped after %d s with the reason" % seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
