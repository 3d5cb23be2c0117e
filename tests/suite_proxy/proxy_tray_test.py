#!/usr/bin/env python3
"""ravelproxy's icon in the notification area as a person meets it, in a
prefix of its own under the test display. With no tray of the X desktop
to dock into, Wine shows the icons in a window of its own ("Wine System
Tray"); the window probe finds the icon there and reads the texts the
shell shows for it (the tip and each balloon) from the shell's tooltips.

First, what the icon says for how the proxy was started: protecting, only
testing, no icon with --no-tray, and none without a display (the proxy
serves all the same and logs why once). Then one proxy: messages stopped
(each a balloon, the count in the tip), and the menu opened with a real
right click: the client login shown, the quarantine folder opened, Quit
ending the proxy and taking the icon away. Screenshots of the balloon and
the menu go to BUILD_DIR/proxy-tray/.

    usage: proxy_tray_test.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import re
import subprocess
import sys
import time

import proxy_harness as clients

TRAY_CLASS = "__winex11_standalone_tray"
ICON_CLASS = "__winex11_tray_icon"
MENU_CLASS = "#32768"
LOGIN_CAPTION = "Ravelgate proxy - client login"
NO_ICON_NOTICE = "no icon in the notification area: "


def tip(state, stopped):
    return "Ravelgate proxy: %s\n%d message%s stopped today" % (state, stopped, "" if stopped == 1 else "s")


def balloon(recipients):
    return "A message to %d recipient%s was stopped; it is in the quarantine" % (
        recipients, "" if recipients == 1 else "s")


# How the proxy was started, and the tip its icon shows (None: no icon).
STARTS = [
    ("protecting", [], True, tip("protecting", 0)),
    ("testing only", ["--query-only"], True,
     tip("not protecting: testing only (--query-only), nothing is stopped", 0)),
    ("--no-tray", ["--no-tray"], True, None),
    ("no display", [], False, None),
]


class Probe:
    def __init__(self, build):
        self.command = [os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelprobe.exe")]

    def _json(self, *args):
        result = subprocess.run(self.command + list(args), capture_output=True, text=True, encoding="latin-1",
                                timeout=30)
        return [json.loads(line) for line in result.stdout.splitlines() if line.strip().startswith("{")]

    def windows(self):
        return self._json("list")

    def tooltips(self):
        return self._json("tips")

    def close(self, hwnd):
        subprocess.run(self.command + ["close", str(hwnd)], capture_output=True, timeout=30)

    def icon(self):
        """(the icon's rectangle, its tip) of the proxy's icon, None when
        the notification area shows none of it."""
        # The prefix runs no other program with an icon.
        icons = [child["rect"] for window in self.windows() if window["class"] == TRAY_CLASS
                 for child in window["children"] if child["class"] == ICON_CLASS and child["visible"]]
        tips = [tool["text"] for tooltip in self.tooltips() for tool in tooltip.get("tools", [])
                if tool["text"].startswith("Ravelgate proxy: ")]
        return (icons[0], tips[0]) if icons and tips else None

    def wait(self, what, find, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = find()
            if found:
                return found
            time.sleep(0.3)
        return None

    def balloon(self, text):
        """The shown balloon whose text is TEXT."""
        for tooltip in self.tooltips():
            if tooltip["visible"] and any(t["text"] == text for t in tooltip.get("tools", [])):
                return tooltip
        return None

    def window(self, predicate):
        return next((w for w in self.windows() if predicate(w)), None)


def screenshot(out, name):
    path = os.path.join(out, name)
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60)
    print("screenshot %s" % path)


def click(rect, button=1):
    left, top, right, bottom = rect
    subprocess.run(["xdotool", "mousemove", "--sync", str((left + right) // 2), str((top + bottom) // 2),
                    "click", str(button)], check=True, timeout=30)


def menu_item(probe, icon_rect, key):
    """Right click on the icon, then the item's underlined letter."""
    click(icon_rect, 3)
    menu = probe.wait("menu", lambda: probe.window(lambda w: w["class"] == MENU_CLASS), 20)
    if clients.check(menu is not None, "no menu after a right click on the icon"):
        subprocess.run(["xdotool", "key", key], check=True, timeout=30)
    return menu


def starts(build, prefix, out):
    probe = Probe(build)
    for what, options, display, expected in STARTS:
        saved = os.environ.pop("DISPLAY", None) if not display else None
        try:
            proxy = clients.Proxy(build, prefix, out + "-start", *options)
        finally:
            if saved is not None:
                os.environ["DISPLAY"] = saved
        try:
            if display:
                icon = probe.icon()
                clients.check((icon[1] if icon else None) == expected,
                              "%s: the icon's tip is %r, expected %r" % (what, icon and icon[1], expected))
            # Without the icon the proxy serves all the same.
            told = clients.send(proxy.port, "me@example.org", ["a@example.net"], clients.mail("Hello", "Hi.\r\n"))
            clients.check(told == "250", "%s: a message was told %r" % (what, told))
            notices = proxy.log_file().count(NO_ICON_NOTICE)
            clients.check(notices == (0 if display else 1),
                          "%s: the log says %d times that there is no icon:\n%s" % (what, notices, proxy.log_file()))
        finally:
            proxy.stop()


def one_proxy(build, prefix, out):
    probe = Probe(build)
    proxy = clients.Proxy(build, prefix, out)
    try:
        icon = probe.icon()
        if not clients.check(icon is not None, "the proxy shows no icon"):
            return
        icon_rect = icon[0]

        # Twelve recipients: stopped, a balloon, one in today's count.
        told = clients.send(proxy.port, "me@example.org", ["r%d@example.net" % i for i in range(12)],
                            clients.mail("Party", "Come along!\r\n"))
        clients.check(told.startswith("554 5.7.1"), "twelve recipients were told %r" % told)
        shown = probe.wait("balloon", lambda: probe.balloon(balloon(12)), 30)
        clients.check(shown is not None, "no balloon %r: %r" % (balloon(12), probe.tooltips()))
        screenshot(out, "tray-balloon.png")
        clients.check(probe.icon() == (icon_rect, tip("protecting", 1)), "after a stop: %r" % (probe.icon(),))

        # A burst to one recipient each: the second is stopped, and its
        # balloon speaks of one recipient.
        time.sleep(4)
        burst = [clients.send(proxy.port, "me@example.org", ["friend%d@example.net" % i],
                              clients.mail("Re: your document", "See it.\r\n")) for i in range(2)]
        clients.check(burst[0] == "250" and burst[1].startswith("554 5.7.1"), "the burst was told %r" % burst)
        clients.check(probe.wait("balloon", lambda: probe.balloon(balloon(1)), 30) is not None,
                      "no balloon %r: %r" % (balloon(1), probe.tooltips()))
        clients.check(probe.icon() == (icon_rect, tip("protecting", 2)), "after two stops: %r" % (probe.icon(),))

        # The menu: the client login, as --client-login shows it.
        menu_item(probe, icon_rect, "s")
        login = probe.wait("login", lambda: probe.window(lambda w: w["text"] == LOGIN_CAPTION), 20)
        if clients.check(login is not None, "no window with the client login"):
            texts = " ".join(c["text"] for c in login["children"])
            user, password = proxy.login
            clients.check("User name: %s\r\n" % user in texts and "Password: %s\r\n" % password in texts,
                          "the login window shows %r, not the login %r" % (texts, proxy.login))
            click(next(c for c in login["children"] if c["text"] == "OK")["rect"])
            clients.check(probe.wait("login gone", lambda: probe.window(lambda w: w["text"] == LOGIN_CAPTION) is None,
                                     20), "the login window did not close")

        # The quarantine folder, opened in the shell's own window.
        menu_item(probe, icon_rect, "o")
        folder = probe.wait("folder", lambda: probe.window(lambda w: w["text"] == "quarantine"), 30)
        if clients.check(folder is not None, "the quarantine folder did not open: %r" % probe.windows()):
            screenshot(out, "quarantine-folder.png")
            probe.close(folder["hwnd"])
            clients.check(probe.wait("folder gone", lambda: probe.window(lambda w: w["text"] == "quarantine") is None,
                                     20), "the folder's window did not close")

        # Quit: the proxy ends as with Ctrl+C, and its icon goes with it.
        click(icon_rect, 3)
        menu = probe.wait("menu", lambda: probe.window(lambda w: w["class"] == MENU_CLASS), 20)
        if clients.check(menu is not None, "no menu after a right click on the icon"):
            screenshot(out, "tray-menu.png")
            subprocess.run(["xdotool", "key", "q"], check=True, timeout=30)
            try:
                code = proxy.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                code = None
            clients.check(code == 0, "Quit: the proxy's exit code is %r" % code)
            clients.check(probe.icon() is None, "the icon is still there after Quit")
    finally:
        proxy.stop()
        if clients.failures:
            print(proxy.text())


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-tray-wineprefix")
    out = os.path.join(build, "proxy-tray")
    os.environ["RAVELGATE_WINEPREFIX"] = prefix  # for the window probe, too
    clients.prepare_prefix(source, build, prefix)
    starts(build, prefix, out)
    one_proxy(build, prefix, out)
    if clients.failures:
        print("FAILED:\n  " + "\n  ".join(clients.failures))
        return 1
    print("the icon showed the proxy's state, its stops and its menu; Quit ended the proxy")
    return 0


if __name__ == "__main__":
    sys.exit(main())
