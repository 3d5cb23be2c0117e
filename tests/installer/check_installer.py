#!/usr/bin/env python3
"""The installer under Wine, in a prefix of its own, as an administrator
would use it: an older version installed silently, the user's settings set,
a host started that keeps Tolvaran.dll loaded, then the upgrade over it, a
repair, a move with /D=, and the uninstall. After each install: the files,
the uninstall entry, the registrations, the components reached through COM
by their class identifiers alone, ravelhost from the installed folder on the
samples, and whether the proxy starts at logon (the user's Run value, as
/AUTOSTART= or the kept choice says; its command run as the shell would run
it). After the uninstall and a restart of the prefix: the registry and the
files of drive_c compared with the prefix as it was before the first
install; only the user's settings may remain, and with /REMOVESETTINGS not
even those (the upstream credentials included), only the mail the proxy
kept.

usage: check_installer.py --setup NEW.exe --version V --older OLD.exe
           --older-version V --program-folder DIR --policy-definitions DIR --helper create_by_clsid.exe
           --samples DIR --scripts DIR --prefix DIR
Runs under an X server (scripts/release uses xvfb-run). Exit code 1 on any
failed check; every failure is listed."""
import argparse
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

CLSID_SETTINGS = "{939D50BC-F0C0-4CD3-9182-1DE522B25378}"
CLSID_UI = "{E3E653CB-B8AE-40D8-8B6B-D699909E18ED}"
CLSID_DIALOG = "{C5EEBA29-CE90-48FD-9E12-1B8B88053D76}"
REGISTERED = {CLSID_SETTINGS: "RavelSettings.dll", CLSID_UI: "tessaran\\Tessaran.DLL",
              CLSID_DIALOG: "RavelDialog.dll"}
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ravelgate"
PENDING_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
EVENT_SOURCE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Ravelgate"
DEFAULT_FOLDER = "C:\\Program Files\\Ravelgate"
MOVED_FOLDER = "C:\\Deployed Software\\Ravelgate"
# The user's own value, not the product's default: it must survive upgrades
# and the uninstall.
USER_VALUE = ("RG:MAXRCPT", "0x10032")
# Detections stop the e-mail without asking (no window to answer here).
RUN_SETTINGS = [("RG:ENABLE", "1"), ("HMO:AutoClean", "8"), ("RG:MINTIMELIMIT", "66306")]
# Registry keys of the user's settings: what the uninstall keeps (the proxy
# makes its client login at its first start).
SETTINGS_KEYS = {"user:Software\\Ravelgate", "user:Software\\Ravelgate\\Settings", "user:Software\\Ravelgate\\Proxy"}
# Wine itself writes this at every boot of a prefix (the display driver's
# date); it says nothing about what the installer left.
WINE_NOISE = [r"^system:System\\CurrentControlSet\\Control\\Class\\\{4D36E968-E325-11CE-BFC1-08002BE10318\}\\0000$"]
# The uninstaller runs from a copy in the user's temporary folder; the copy
# goes at the restart, its empty folder stays (NSIS's own way; named here so
# that a file left in it still counts).
FILE_NOISE = [r"^users/[^/]+/Temp/~nsu\d+\.tmp$"]
# Where the installer says whether the proxy starts at logon.
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
RUN_VALUE = "Ravelgate proxy"
CREDENTIALS_KEY = "HKCU\\Software\\Ravelgate\\Proxy\\Upstream credentials"
# The port the proxy takes when nothing says otherwise (its Run command).
DEFAULT_PORT = 2525
# The proxy's own folder of the user's files, below drive_c; what stays of
# it after /REMOVESETTINGS is the mail it kept, and the folders holding it.
USER_FILES = r"^users/[^/]+/AppData/Local/Ravelgate"
# A kept message is in a folder of its day ("2027-01-02", "2027-01-02-2"),
# or, kept by an earlier version, in the folder itself.
KEPT_DAY = USER_FILES + r"/(quarantine|outbox)/\d{4}-\d{2}-\d{2}(-[1-9]\d*)?"
KEPT_MAIL = [USER_FILES + "$", USER_FILES + r"/(quarantine|outbox)$", KEPT_DAY + r"/[^/]+\.eml$", KEPT_DAY + "$",
             USER_FILES + r"/(quarantine|outbox)/[^/]+\.eml$"]
TIMEOUT = 120

failures = []
timings = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)
    return condition


class Prefix:
    def __init__(self, path, scripts):
        self.path = os.path.abspath(path)
        self.scripts = scripts
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win32")
        self.env.pop("RAVELGATE_WINE_VERSION", None)

    def boot(self):
        subprocess.run([os.path.join(self.scripts, "wine-boot"), self.path], check=True, env=self.env)

    def stop(self):
        subprocess.run([os.path.join(self.scripts, "wine-stop"), self.path], check=True, env=self.env)

    def restart(self):
        """Stops every process and the server, as a shutdown would, and boots
        again: the renames waiting for a restart happen now."""
        self.stop()
        self.boot()

    def run(self, *args, timeout=TIMEOUT, dll_overrides=None, input=None):
        env = self.env if not dll_overrides else dict(self.env, WINEDLLOVERRIDES=self.env["WINEDLLOVERRIDES"]
                                                      + ";" + dll_overrides)
        return subprocess.run(["wine"] + list(args), env=env, stdin=subprocess.DEVNULL if input is None else None,
                              input=input, capture_output=True, text=True, errors="replace", timeout=timeout)

    def unix(self, windows_path):
        return os.path.join(self.path, "drive_c", windows_path[3:].replace("\\", "/"))

    def reg_values(self, key):
        """{name: (type, data)} of one key, None when the key is absent."""
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            m = re.match(r"^    (.*?)    (REG_[A-Z_]+)    ?(.*)$", line.rstrip("\r"))
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values

    def reg_default(self, key):
        values = self.reg_values(key)
        return None if values is None else values.get("(Default)", (None, None))[1]


def snapshot(prefix):
    """The registry (every key, value name and data of system.reg and
    user.reg, flushed by stopping the server) and every file and folder of
    drive_c with its size."""
    prefix.stop()
    keys = {}
    for hive in ("system", "user"):
        key = None
        with open(os.path.join(prefix.path, hive + ".reg"), encoding="utf-8", errors="replace") as reg:
            for line in reg:
                line = line.rstrip("\n")
                m = re.match(r"^\[(.*)\](?: \d+)?$", line)
                if m:
                    key = hive + ":" + m.group(1).replace("\\\\", "\\")
                    keys[key] = {}
                elif key and line.startswith(("\"", "@")) and "=" in line:
                    name, _, data = line.partition("=")
                    keys[key][name] = data
    files = {}
    drive = os.path.join(prefix.path, "drive_c")
    for root, dirs, names in os.walk(drive):
        for name in dirs + names:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, drive)
            files[rel] = "dir" if os.path.isdir(full) and not os.path.islink(full) else os.path.getsize(full)
    prefix.boot()
    return keys, files


def noise(name, patterns):
    return any(re.search(p, name) for p in patterns)


def compare(before, after, allowed_keys, what, allowed_files=()):
    """What the uninstall left (or removed): keys and values, then files."""
    keys_before, files_before = before
    keys_after, files_after = after
    left = []
    for key in sorted(set(keys_before) | set(keys_after)):
        if noise(key, WINE_NOISE) or key in allowed_keys:
            continue
        if keys_before.get(key) != keys_after.get(key):
            if key not in keys_after:
                left.append("key removed: " + key)
            elif key not in keys_before:
                left.append("key left: %s %s" % (key, sorted(keys_after[key])))
            else:
                changed = sorted(n for n in set(keys_before[key]) | set(keys_after[key])
                                 if keys_before[key].get(n) != keys_after[key].get(n))
                left.append("values changed: %s %s" % (key, changed))
    for name in sorted(set(files_before) | set(files_after)):
        if noise(name, FILE_NOISE) or (noise(name, allowed_files) and name in files_after):
            continue
        if files_before.get(name) != files_after.get(name):
            left.append("file %s: %s -> %s" % (name, files_before.get(name), files_after.get(name)))
    check(not left, "%s: the prefix differs from before the first install:\n  %s" % (what, "\n  ".join(left)))


def timed(what, function):
    start = time.monotonic()
    result = function()
    timings.append((what, time.monotonic() - start))
    return result


def install(prefix, setup, *options, exit_code=0, dll_overrides=None):
    # NSIS reads /D= to the end of the command line, unquoted: wine would
    # quote an argument with a space, so cmd passes the line as it is.
    line = " ".join(("Z:" + setup.replace("/", "\\"), "/S") + options)
    result = timed("install " + " ".join((os.path.basename(setup),) + options),
                   lambda: prefix.run("cmd", "/c", line, dll_overrides=dll_overrides))
    check(result.returncode == exit_code, "%s /S %s: exit code %d, expected %d"
          % (setup, " ".join(options), result.returncode, exit_code))


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def uninstall(prefix, folder, *options, held=False):
    """The uninstaller runs a copy of itself from the temporary folder and
    returns at once; it is done when its entry is gone and, unless a host
    HELD files open, the folder too."""
    def run_and_wait():
        result = prefix.run(folder + "\\uninstall.exe", "/S", *options)
        check(result.returncode == 0, "uninstall.exe /S: exit code %d" % result.returncode)
        entry_gone = wait_until(lambda: prefix.reg_values(UNINSTALL_KEY) is None, 60)
        return entry_gone and (held or wait_until(lambda: not os.path.exists(prefix.unix(folder)), 60))
    done = timed("uninstall " + " ".join(("/S",) + options) + (" (files held)" if held else ""), run_and_wait)
    check(done, "uninstall: %s or its entry still there after 60 s" % folder)


def run_entry(prefix):
    """The command the shell runs at logon for the proxy, None when none."""
    return (prefix.reg_values(RUN_KEY) or {}).get(RUN_VALUE, (None, None))[1]


def check_autostart(prefix, folder, on, what):
    entry = run_entry(prefix)
    expected = '"%s\\ravelproxy.exe"' % folder if on else None
    check(entry == expected, "%s: the Run value %r is %r, expected %r" % (what, RUN_VALUE, entry, expected))


def settings(prefix, folder, *args):
    """The installed tool's raw store commands (get, set, unset, list)."""
    return prefix.run(folder + "\\ravelctl.exe", "raw", *args)


def file_version(prefix, folder):
    result = prefix.run(folder + "\\ravelhost.exe", "--version")
    return result.stdout.strip()


def says_version(text, version):
    """VERSION as a whole number in TEXT: 0.1 is not in 0.0.1."""
    return re.search(r"(?<![\d.])%s(?![\d.])" % re.escape(version), text) is not None


def check_installed(prefix, folder, version, sources, helper, samples, ca, what):
    """Everything an install promises, in FOLDER, for VERSION. SOURCES: the
    release's program folder and the Group Policy templates' folder, whose
    files go to PolicyDefinitions\\ below it."""
    program_folder, policy_definitions = sources
    unix = prefix.unix(folder)
    expected = {os.path.relpath(os.path.join(r, n), program_folder): os.path.join(r, n)
                for r, _, names in os.walk(program_folder) for n in names}
    expected.update({os.path.join("PolicyDefinitions", os.path.relpath(os.path.join(r, n), policy_definitions)):
                     os.path.join(r, n) for r, _, names in os.walk(policy_definitions) for n in names})
    check(os.path.join("PolicyDefinitions", "en-US", "ravelgate.adml") in expected,
          "%s: no templates in %s" % (what, policy_definitions))
    installed = sorted(os.path.relpath(os.path.join(r, n), unix) for r, _, names in os.walk(unix)
                       for n in names if not n.endswith(".old"))
    check(installed == sorted(list(expected) + ["uninstall.exe"]),
          "%s: files in %s: %s, expected %s and uninstall.exe" % (what, folder, installed, sorted(expected)))
    for rel, source in expected.items():
        with open(source, "rb") as a, open(os.path.join(unix, rel), "rb") as b:
            check(a.read() == b.read(), "%s: %s differs from the release's" % (what, rel))
    # The uninstaller is written at install time: its signature is checked
    # here, where it exists as a file.
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", os.path.join(unix, "uninstall.exe")],
                              capture_output=True, text=True)
    check(verified.returncode == 0, "%s: the signature of uninstall.exe: %s" % (what, verified.stdout[-400:]))
    check(says_version(file_version(prefix, folder), version), "%s: ravelhost --version says %r, expected %s"
          % (what, file_version(prefix, folder), version))

    entry = prefix.reg_values(UNINSTALL_KEY) or {}
    size_kb = sum(os.path.getsize(os.path.join(r, n)) for r, _, names in os.walk(unix) for n in names) // 1024
    expected_entry = {"DisplayName": "Ravelgate", "DisplayVersion": version, "Publisher": "Ravelgate",
                      "InstallLocation": folder, "UninstallString": '"%s\\uninstall.exe"' % folder,
                      "QuietUninstallString": '"%s\\uninstall.exe" /S' % folder}
    for name, data in expected_entry.items():
        check(entry.get(name, (None, None))[1] == data,
              "%s: uninstall entry %s is %r, expected %r" % (what, name, entry.get(name), data))
    size = entry.get("EstimatedSize", ("", "0x0"))
    check(size[0] == "REG_DWORD" and abs(int(size[1], 16) - size_kb) <= 16,
          "%s: uninstall entry EstimatedSize %r, the folder holds %d KB" % (what, size, size_kb))

    # The event source, its messages in the installed library; the error,
    # warning and information types.
    source = prefix.reg_values(EVENT_SOURCE_KEY) or {}
    check(source.get("EventMessageFile") == ("REG_EXPAND_SZ", folder + "\\RavelEvents.dll") and
          source.get("TypesSupported") == ("REG_DWORD", "0x7"), "%s: the event source is %r" % (what, source))

    for clsid, rel in REGISTERED.items():
        server = prefix.reg_default("HKCR\\CLSID\\%s\\InprocServer32" % clsid)
        check(server == folder + "\\" + rel, "%s: %s is registered to %r" % (what, clsid, server))
    helper_path = "Z:" + os.path.abspath(helper).replace("/", "\\")
    created = prefix.run(helper_path, CLSID_SETTINGS, CLSID_DIALOG)
    check(created.returncode == 0 and created.stdout.splitlines() ==
          ["%s ok %s\\RavelSettings.dll" % (CLSID_SETTINGS, folder), "%s ok %s\\RavelDialog.dll" % (CLSID_DIALOG, folder)],
          "%s: COM creation by class identifier: %d %r" % (what, created.returncode, created.stdout))
    located = prefix.run(helper_path, "--locate", CLSID_UI, "InitTessaran", "ShowAlertWindow")
    check(located.returncode == 0 and located.stdout.strip() == "%s ok %s\\tessaran\\Tessaran.DLL" % (CLSID_UI, folder),
          "%s: the UI library through its class registration: %d %r" % (what, located.returncode, located.stdout))

    # The burst, then the e-mail to twelve recipients: the first of the burst
    # goes, the rest are stopped; the twelve go, because the user's own
    # limit (50) holds, not the product's (10).
    names = sorted(n for n in os.listdir(samples) if "-burst-" in n) + ["04-many-cc.eml"]
    paths = ["Z:" + os.path.join(os.path.abspath(samples), n).replace("/", "\\") for n in names]
    judged = prefix.run(folder + "\\ravelhost.exe", *paths)
    verdicts = re.findall(r"([^\\\r\n]+\.eml): (allow|stop) \(", judged.stdout)
    expected_verdicts = [(n, "stop" if "-burst-" in n and not n.endswith("burst-1.eml") else "allow")
                         for n in names]
    check(judged.returncode == 0 and verdicts == expected_verdicts,
          "%s: ravelhost from %s: %d %r %r" % (what, folder, judged.returncode, judged.stdout, judged.stderr))


def client_login(prefix, folder):
    """(user, password) of the proxy's client login, as --client-login shows it."""
    shown = prefix.run(folder + "\\ravelproxy.exe", "--client-login")
    m = re.match(r"^user: (.*)\r?\npassword: (.*?)\r?\n?$", shown.stdout)
    return (m.group(1), m.group(2)) if shown.returncode == 0 and m else None


def send_logged_in(port, login, recipient, subject):
    """One message through swaks with the client login: what the server
    said, as swaks prints it."""
    result = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(port), "--auth", "PLAIN",
                             "--auth-user", login[0], "--auth-password", login[1], "--from", "user@example.com",
                             "--to", recipient, "--timeout", "20", "--header", "Subject: " + subject,
                             "--body", "the same text"], capture_output=True, text=True, timeout=60)
    return result.stdout


class Host:
    """The installed ravelproxy, a real host that loads Tolvaran.dll when it
    starts and keeps it loaded while it runs."""

    def __init__(self, prefix, folder, spool, command=None):
        if command is None:
            os.makedirs(spool, exist_ok=True)
            spool_windows = "Z:" + os.path.abspath(spool).replace("/", "\\")
            # Its mail and its log are the user's, outside what is compared.
            command = ["wine", folder + "\\ravelproxy.exe", "--port", "0", "--outbox", spool_windows,
                       "--quarantine", spool_windows, "--spool", spool_windows, "--log", spool_windows + "\\ravelproxy.log"]
        self.process = subprocess.Popen(
            command, env=prefix.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # One thread reads everything the host prints, for as long as it
        # runs: lines come through a queue, never by polling the pipe
        # beside a buffered reader (which holds lines the pipe no longer
        # shows), and a host that keeps logging never fills the pipe.
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read_output, daemon=True)
        self.reader.start()
        # A line names the port (after the log's notices); a host that never
        # says it is taken as not started, after a bounded wait.
        self.port = None
        self.said = []  # what it printed until then, for a failure's message
        deadline = time.monotonic() + 60
        while self.port is None:
            try:
                line = self.lines.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.said.append(line.rstrip())
            m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            self.port = int(m.group(1)) if m else None

    def _read_output(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def mapped_module(self):
        """The file the process maps as Tolvaran.dll, by its name now."""
        try:
            with open("/proc/%d/maps" % self.process.pid) as maps:
                for line in maps:
                    if "Tolvaran.dll" in line:
                        return line.split(None, 5)[-1].strip()
        except OSError:
            pass
        return None

    def sends(self, login):
        """An e-mail through the host: it still judges with what it loaded."""
        return login is not None and "250 2.0.0" in send_logged_in(self.port, login, "friend@example.com",
                                                                     "after the upgrade")

    @classmethod
    def from_run_entry(cls, prefix, entry):
        """The Run value's command as the shell starts it at logon: the
        quoted program and whatever follows it."""
        m = re.match(r'^"([^"]+)"\s*(.*)$', entry or "")
        if not m:
            return None
        return cls(prefix, None, None, ["wine", m.group(1)] + m.group(2).split())

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=20)
        self.reader.join(timeout=20)


def main():
    parser = argparse.ArgumentParser()
    for name in ("setup", "version", "older", "older-version", "program-folder", "policy-definitions", "helper",
                 "samples", "scripts", "prefix", "ca"):
        parser.add_argument("--" + name, required=True)
    a = parser.parse_args()
    setup, older = os.path.abspath(a.setup), os.path.abspath(a.older)
    common = ((a.program_folder, a.policy_definitions), a.helper, a.samples, a.ca)

    if os.path.exists(a.prefix):
        subprocess.run([os.path.join(a.scripts, "wine-stop"), a.prefix])
        shutil.rmtree(a.prefix)
    shutil.rmtree(a.prefix + "-spool", ignore_errors=True)
    prefix = Prefix(a.prefix, a.scripts)
    prefix.boot()
    host = None
    try:
        before = snapshot(prefix)

        # An older version, and the user's own settings on it.
        install(prefix, older)
        check(says_version(file_version(prefix, DEFAULT_FOLDER), a.older_version),
              "the older install runs %r" % file_version(prefix, DEFAULT_FOLDER))
        # A silent first install does not start the proxy at logon unless told.
        check_autostart(prefix, DEFAULT_FOLDER, False, "silent first install")
        for key, value in RUN_SETTINGS + [USER_VALUE]:
            check(settings(prefix, DEFAULT_FOLDER, "set", key, value).returncode == 0, "setting %s" % key)

        # The upgrade while a host has the older Tolvaran.dll loaded.
        host = Host(prefix, DEFAULT_FOLDER, a.prefix + "-spool")
        check(host.port is not None, "the host (ravelproxy) did not start; it said %r" % host.said[-8:])
        loaded = host.mapped_module()
        check(loaded is not None and loaded.endswith("/Ravelgate/Tolvaran.dll"), "the host maps %r" % loaded)
        install(prefix, setup)
        check_installed(prefix, DEFAULT_FOLDER, a.version, *common, what="upgrade")
        check_autostart(prefix, DEFAULT_FOLDER, False, "upgrade (kept off)")
        moved = host.mapped_module()
        check(moved is not None and re.search(r"/Ravelgate/Tolvaran\.dll\.\d+\.old$", moved),
              "the running host's Tolvaran.dll was not moved aside: %r" % moved)
        check(host.process.poll() is None and host.sends(client_login(prefix, DEFAULT_FOLDER)),
              "the host stopped working after the upgrade")
        pending = (prefix.reg_values(PENDING_KEY) or {}).get("PendingFileRenameOperations", ("", ""))[1]
        check(re.search(r"Ravelgate\\Tolvaran\.dll\.\d+\.old", pending),
              "the moved Tolvaran.dll is not to be deleted at the restart: %r" % pending)
        kept = settings(prefix, DEFAULT_FOLDER, "get", USER_VALUE[0]).stdout.strip()
        check(kept.isdigit() and int(kept) == int(USER_VALUE[1], 0),
              "upgrade: the user's %s is %r, expected %s" % (USER_VALUE[0], kept, USER_VALUE[1]))
        host.stop()
        host = None

        # A second install of the same version repairs what went missing.
        os.remove(prefix.unix(DEFAULT_FOLDER + "\\RavelDialog.dll"))
        prefix.run("reg", "delete", "HKCR\\CLSID\\" + CLSID_SETTINGS, "/f")
        install(prefix, setup, "/AUTOSTART=1")
        check_installed(prefix, DEFAULT_FOLDER, a.version, *common, what="repair")
        check_autostart(prefix, DEFAULT_FOLDER, True, "repair /AUTOSTART=1")
        # The host has stopped: what the upgrade moved aside goes now.
        unix = prefix.unix(DEFAULT_FOLDER)
        aside = [n for _, _, names in os.walk(unix) for n in names if n.endswith(".old")]
        check(not aside, "repair: files moved aside by the upgrade are still there: %s" % aside)

        # /D= elsewhere: the copy in the old folder goes, the new one answers.
        install(prefix, setup, "/D=" + MOVED_FOLDER)
        check_installed(prefix, MOVED_FOLDER, a.version, *common, what="/D=")
        check_autostart(prefix, MOVED_FOLDER, True, "/D= (kept on, the new folder)")
        check(not os.path.exists(prefix.unix(DEFAULT_FOLDER)), "/D=: %s is still there" % DEFAULT_FOLDER)

        # The uninstall while a host runs from the folder: what it holds goes
        # at the restart, everything else at once. Then only the user's
        # settings are left.
        host = Host(prefix, MOVED_FOLDER, a.prefix + "-spool")
        check(host.port is not None, "the host (ravelproxy) did not start from %s; it said %r" % (MOVED_FOLDER, host.said[-8:]))
        uninstall(prefix, MOVED_FOLDER, held=True)
        unix = prefix.unix(MOVED_FOLDER)
        left = sorted(os.path.relpath(os.path.join(r, n), unix) for r, _, names in os.walk(unix) for n in names)
        pending = (prefix.reg_values(PENDING_KEY) or {}).get("PendingFileRenameOperations", ("", ""))[1]
        check("Tolvaran.dll" in left and "ravelproxy.exe" in left and "RavelDialog.dll" not in left,
              "uninstall under a running host left %s" % left)
        # Nothing holds the templates: they and their folders go at once.
        check(not os.path.exists(os.path.join(unix, "PolicyDefinitions")),
              "uninstall left %s" % os.path.join(unix, "PolicyDefinitions"))
        check(all("Ravelgate\\" + name.replace("/", "\\") in pending for name in left),
              "uninstall: not every held file is deleted at the restart: %s, pending %r" % (left, pending))
        # Settings kept, but the program is gone: nothing starts it at logon.
        check_autostart(prefix, MOVED_FOLDER, False, "uninstall")
        host.stop()
        host = None
        prefix.restart()
        after = snapshot(prefix)
        compare(before, after, SETTINGS_KEYS, "uninstall")
        kept = after[0].get("user:Software\\Ravelgate\\Settings", {})
        check(kept.get('"%s"' % USER_VALUE[0]) == "dword:00010032",
              "uninstall: the user's settings are not kept: %r" % kept)

        # A component that cannot be registered (Wine's loader told not to
        # load it) stops the install with exit code 3, and the entry is
        # there to remove what it installed; installing again mends it.
        install(prefix, setup, exit_code=3, dll_overrides="raveldialog=d")
        check(prefix.reg_values(UNINSTALL_KEY) is not None, "a failed registration left no uninstall entry")
        check(prefix.reg_default("HKCR\\CLSID\\%s\\InprocServer32" % CLSID_DIALOG) is None,
              "the dialog component is registered although it could not load")

        # A value /AUTOSTART= does not take: nothing is installed.
        install(prefix, setup, "/AUTOSTART=yes", exit_code=2)
        check_autostart(prefix, DEFAULT_FOLDER, False, "/AUTOSTART=yes")

        # The Run value's command starts the proxy as the logon would (its
        # defaults: port 2525, the user's own folders), and it stops a burst.
        install(prefix, setup, "/AUTOSTART=1")
        check_autostart(prefix, DEFAULT_FOLDER, True, "/AUTOSTART=1")
        with socket.socket() as probe:
            taken = probe.connect_ex(("127.0.0.1", DEFAULT_PORT)) == 0
        if check(not taken, "port %d is taken on this machine: the logon proxy cannot be started" % DEFAULT_PORT):
            host = Host.from_run_entry(prefix, run_entry(prefix))
            check(host is not None and host.port == DEFAULT_PORT,
                  "the Run value's command did not start the proxy on port %d: %r"
                  % (DEFAULT_PORT, host and host.port))
            login = client_login(prefix, DEFAULT_FOLDER)
            if host and host.port and check(login is not None, "no client login"):
                told = [send_logged_in(host.port, login, "friend%d@example.com" % i, "the burst") for i in range(2)]
                check("250 2.0.0" in told[0] and "554 5.7.1" in told[1],
                      "the logon proxy: the burst was told %r" % told)
            if host:
                host.stop()
                host = None
        # The upstream credentials, kept as the user keeps them.
        kept = prefix.run(DEFAULT_FOLDER + "\\ravelproxy.exe", "--set-credentials", "--upstream",
                          "smtp.example.net:587", input="lena\nsecret\n")
        check(kept.returncode == 0 and "smtp.example.net:587" in (prefix.reg_values(CREDENTIALS_KEY) or {}),
              "--set-credentials: %d %r" % (kept.returncode, kept.stderr))
        install(prefix, setup, "/AUTOSTART=0")
        check_autostart(prefix, DEFAULT_FOLDER, False, "/AUTOSTART=0")

        # ...unless asked to remove them too: everything the product wrote
        # for the user goes, done once the uninstall entry is, but not the
        # mail the proxy kept.
        uninstall(prefix, DEFAULT_FOLDER, "/REMOVESETTINGS")
        for key in ("HKCU\\Software\\Ravelgate\\Proxy", CREDENTIALS_KEY, "HKCU\\Software\\Ravelgate"):
            check(prefix.reg_values(key) is None, "uninstall /REMOVESETTINGS: %s is still there" % key)
        prefix.restart()
        after = snapshot(prefix)
        compare(before, after, set(), "uninstall /REMOVESETTINGS", allowed_files=KEPT_MAIL)
        mail = sorted(name for name in after[1] if re.search(KEPT_MAIL[2], name))
        check([re.search(r"/(quarantine|outbox)/", m).group(1) for m in mail] == ["outbox", "quarantine"],
              "uninstall /REMOVESETTINGS: the mail the proxy kept is %s, expected one message in each of the "
              "outbox and the quarantine" % mail)
    finally:
        if host:
            host.stop()
        prefix.stop()

    for what, seconds in timings:
        print("check_installer: %-45s %6.2f s" % (what, seconds))
    if failures:
        print("check_installer: %d check(s) failed" % len(failures))
        return 1
    print("check_installer: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
