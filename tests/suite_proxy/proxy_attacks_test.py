#!/usr/bin/env python3
"""ravelproxy.exe under attack, one row of the table per attack, each with a
proxy of its own in this test's own prefix. Beside every attack the user's
own client (smtplib or swaks, signed in with the proxy's client login) sends
one ordinary message. Every row checks that the proxy is still running,
that its resident memory stayed under MEMORY_BOUND_MB (sampled from /proc
during the attack, and its high-water mark at the end), that nothing went
upstream or into the outbox that the proxy's log does not show as judged
and let go, and that the user's message was taken and arrived.

    usage: proxy_attacks_test.py SOURCE_DIR BUILD_DIR [--only NAME,...]

An option the proxy under test does not list in its --help is left out
(the row says which), so that the table also runs against older builds.
"""
import base64
import glob
import json
import os
import re
import shutil
import smtplib
import socket
import subprocess
import sys
import threading
import time

import proxy_alert_test
import proxy_harness as harness

# The proxy's own ~30 MB under Wine, and room to spare: a proxy that keeps
# whole messages, or the answers a client never reads, goes past it.
MEMORY_BOUND_MB = 100

HERE = os.path.dirname(os.path.abspath(__file__))
SENDER = "me@example.org"
# The test prefix sends at most 1 e-mail within 3 s: the user's message
# waits this long after anything the proxy judged.
PAUSE_S = 4
# Subjects alike in no position, for messages in a row that must not be
# taken for a burst of similar mail.
SUBJECTS = ["Apples and pears", "Boiler service", "Cinema tickets", "Dentist on Friday", "Garden fence",
            "Holiday photos", "Invoice query", "Jazz night", "Kitchen tiles"]


class Case:
    """What one row saw: its failures and the figures worth reporting."""

    def __init__(self, name):
        self.name, self.failures, self.notes = name, [], []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition

    def note(self, text):
        if text not in self.notes:
            self.notes.append(text)


def windows(path):
    return "Z:" + path.replace("/", "\\")


def proxy_options(build):
    """The options this build's proxy knows, from its own --help."""
    done = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"), "--help"],
                          capture_output=True, text=True, timeout=120)
    return set(re.findall(r"^\s+--([a-z][a-z-]*)", done.stdout, re.M))


def client_login(build):
    """(user, password) from ravelproxy --client-login, or None when this
    build has none (its clients then send without AUTH)."""
    done = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"),
                           "--client-login"], capture_output=True, text=True, timeout=120)
    fields = dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)
    if done.returncode != 0 or "user" not in fields or "password" not in fields:
        return None
    return fields["user"].strip(), fields["password"].strip()


class Upstream(harness.Upstream):
    """The aiosmtpd upstream with a lifetime to fit the row."""

    def __init__(self, folder, port=0, lifetime=120, extra=()):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "upstream_fixture.py"), folder,
                                         str(port), str(lifetime), *extra], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("port "):
            raise RuntimeError("the upstream server did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def status_kb(pid):
    """VmRSS and VmHWM of a Linux process in kB, or None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        if fields.get("State", "").strip().startswith("Z"):
            return None
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])
    except (OSError, KeyError, ValueError):
        return None


class Watch:
    """The Linux process running this row's ravelproxy.exe (its command line
    names the row's own folder), its memory sampled in the background."""

    def __init__(self, marker):
        self.pid = None
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    line = f.read()
            except OSError:
                continue
            if b"ravelproxy.exe" in line and marker.encode() in line:
                self.pid = int(entry)
        self.peak_rss = self.hwm = 0
        self.marks = []
        self.running = self.pid is not None
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while self.running:
            self.sample()
            time.sleep(0.2)

    def sample(self):
        seen = status_kb(self.pid) if self.pid else None
        if seen:
            self.peak_rss = max(self.peak_rss, seen[0])
            self.hwm = max(self.hwm, seen[1])
        return seen

    def mark(self, when):
        """The memory at a moment the row names, for the report."""
        seen = self.sample()
        self.marks.append("%s: %s" % (when, "VmRSS %d MB" % (seen[0] // 1024) if seen else "gone"))

    def alive(self):
        if not self.pid:
            return False
        try:
            with open("/proc/%d/cmdline" % self.pid, "rb") as f:
                return b"ravelproxy.exe" in f.read() and status_kb(self.pid) is not None
        except OSError:
            return False

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.sample()


class Run:
    """One proxy for one row, started fresh, with the checks every row makes
    when it ends: still alive, memory in bounds, nothing unjudged let go."""

    def __init__(self, case, env, out, options, upstream_port=None, label=None):
        self.case, self.env = case, env
        self.label = label + ": " if label else ""
        self.upstreams = []
        wanted = list(options) + ["--spool", windows(os.path.join(out, "spool"))]
        if upstream_port:
            wanted = ["--upstream", "127.0.0.1:%d" % upstream_port, "--allow-plain-upstream"] + wanted
        # Values follow their option; a switch stands alone.
        given, i = [], 0
        while i < len(wanted):
            name = wanted[i][2:]
            has_value = i + 1 < len(wanted) and not wanted[i + 1].startswith("--")
            words = wanted[i:i + 2] if has_value else wanted[i:i + 1]
            i += len(words)
            if name in env.options:
                given += words
            else:
                case.note("left out %s: this proxy does not know it" % words[0])
        self.proxy = harness.Proxy(env.build, env.prefix, out, *given)
        self.port = self.proxy.port
        self.watch = Watch(windows(out))
        case.check(self.watch.pid is not None, self.label + "the proxy's Linux process was not found")

    def kept(self, folder):
        return self.proxy.kept(folder)

    def log(self):
        return self.proxy.log_file()

    def finish(self):
        case, watch = self.case, self.watch
        watch.stop()
        case.check(watch.alive() and self.proxy.process.poll() is None,
                   self.label + "the proxy is not running any more (its process %s, wine's exit %r); it said: %s"
                   % ("there" if watch.alive() else "gone", self.proxy.process.poll(), tail(self.proxy.text())))
        case.note(self.label + "memory: highest VmRSS sampled %d MB, VmHWM %d MB (bound %d MB)%s"
                  % (watch.peak_rss // 1024, watch.hwm // 1024, MEMORY_BOUND_MB,
                     "".join("; " + m for m in watch.marks)))
        case.check(watch.hwm and max(watch.peak_rss, watch.hwm) <= MEMORY_BOUND_MB * 1024,
                   self.label + "the proxy's memory went to %d MB (VmHWM %d MB), over %d MB"
                   % (watch.peak_rss // 1024, watch.hwm // 1024, MEMORY_BOUND_MB))
        self.proxy.stop()
        for upstream in self.upstreams:
            upstream.stop()
        only_judged_went(case, self)


def tail(text, lines=8):
    return " | ".join(text.strip().splitlines()[-lines:])


LOG_LINE = re.compile(r" from <(?P<sender>[^>]*)> recipients (?P<count>\d+) size (?P<size>\d+) "
                      r"verdict (?P<verdict>-?\d+)\b.*? reply \"(?P<reply>[^\"]*)\"(?P<where>.*)$")


def log_entries(text):
    return [m for m in (LOG_LINE.search(line) for line in text.splitlines()) if m]


def only_judged_went(case, run):
    """Every message upstream or in the outbox has a line of its own in the
    proxy's log that says it was judged (verdict 1 or 3) and taken there."""
    entries = log_entries(run.log())
    passed = [e for e in entries if e["verdict"] in ("1", "3")]
    relayed = [e for e in passed if 'upstream said "250' in e["where"]]
    unjudged = {}
    for upstream in run.upstreams:
        for envelope, data in upstream.received():
            match = next((e for e in relayed if e["sender"] == envelope[0] and int(e["count"]) == len(envelope) - 1
                          and abs(int(e["size"]) - len(data)) <= 2048), None)
            if match:
                relayed.remove(match)
            else:
                what = "from <%s>, %d recipients, %d bytes, %r" % (envelope[0], len(envelope) - 1, len(data), data[:40])
                unjudged[what] = unjudged.get(what, 0) + 1
    for what, count in unjudged.items():
        case.check(False, run.label + "the upstream got %d message(s) no judged log line accounts for: %s" % (count, what))
    for path in harness.waiting_files(os.path.join(run.proxy.out, "outbox")):
        name = os.path.basename(path)
        case.check(any(name in e["where"] and e["where"].strip().startswith("outbox") for e in passed),
                   run.label + "the outbox holds %s, which no judged log line accounts for" % name)


class RawClient:
    """A client driven by hand: the attacker, or a client that must vanish
    at a moment of the test's choosing. Replies are read as raw bytes."""

    def __init__(self, port, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        self.greeting = self.reply()

    def reply(self):
        lines = []
        while True:
            while b"\r\n" not in self.buffer:
                data = self.sock.recv(65536)
                if not data:
                    raise ConnectionError("closed after %r" % (b"\r\n".join(lines) + self.buffer))
                self.buffer += data
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            lines.append(line)
            if len(line) < 4 or line[3:4] != b"-":
                return b"\r\n".join(lines)

    def command(self, line):
        self.sock.sendall(line + b"\r\n")
        return self.reply()

    def start(self, login, sender, recipients):
        """EHLO, AUTH PLAIN with the login when there is one, MAIL, RCPT and
        DATA; the reply that ended it, or b"354"."""
        for line in [b"EHLO attacker.example"] + (
                [b"AUTH PLAIN " + base64.b64encode(("\0%s\0%s" % login).encode())] if login else []) + [
                b"MAIL FROM:<%s>" % sender.encode()] + [b"RCPT TO:<%s>" % r.encode() for r in recipients]:
            reply = self.command(line)
            if not reply[:1] == b"2":
                return reply
        return self.command(b"DATA")

    def close(self):
        self.sock.close()


def code(reply):
    return reply.split(b" ", 1)[0][:3].decode("latin-1")


def stuffed(data):
    """Data as it goes after DATA: dots doubled, the end line added."""
    lines = data.split(b"\r\n")
    return b"\r\n".join(b"." + l if l.startswith(b".") else l for l in lines) + b".\r\n"


def raw_send(port, login, sender, recipients, data):
    """One message through a raw client; what the end of its data was told."""
    try:
        client = RawClient(port)
        try:
            told = client.start(login, sender, recipients)
            if code(told) != "354":
                return told.decode("latin-1")
            client.sock.sendall(stuffed(data))
            return client.reply().decode("latin-1")
        finally:
            client.close()
    except OSError as error:
        return "error %s" % error


def user_send(port, login, recipients, message, sender=SENDER):
    """The user's own client, smtplib, signed in: "250" or what it was told."""
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=60) as client:
            if login:
                client.login(*login)
            client.sendmail(sender, recipients, message)
        return "250"
    except smtplib.SMTPResponseException as error:
        return "%d %s" % (error.smtp_code, error.smtp_error.decode("latin-1"))
    except smtplib.SMTPRecipientsRefused as error:
        return "refused %s" % error.recipients
    except (OSError, smtplib.SMTPException) as error:
        return "error %s: %s" % (type(error).__name__, error)


def swaks_send(port, login, recipient, subject, body):
    """The user's own client, swaks, signed in with AUTH LOGIN."""
    auth = ["--auth", "LOGIN", "--auth-user", login[0], "--auth-password", login[1]] if login else []
    done = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(port), "--from", SENDER, "--to", recipient,
                           "--header", "Subject: " + subject, "--body", body, "--timeout", "60", *auth],
                          capture_output=True, text=True, timeout=120)
    if done.returncode == 0:
        return "250"
    said = [line for line in done.stdout.splitlines() if line.startswith("<** ")]
    return "swaks exit %d: %s" % (done.returncode, said[-1] if said else tail(done.stdout + done.stderr, 3))


def ordinary(tag):
    """The user's own message: nothing like any attack's."""
    return harness.mail("Lunch on %s" % tag, "See you at noon.\r\nmark-%s\r\n" % tag)


def arrived(run, tag, upstream=None):
    """How many copies of the user's message with this tag were passed on."""
    marker = ("mark-%s" % tag).encode()
    if upstream:
        return sum(marker in data for _, data in upstream.received())
    return sum(marker in m for m in run.kept("outbox"))


def user_message(case, run, tag, upstream=None, sender=user_send, label=None):
    """The user's ordinary message: taken with 250, and passed on once."""
    say = label + ": " if label else ""
    if sender is swaks_send:
        told = swaks_send(run.port, run.case_login, "friend@example.net", "Lunch on %s" % tag, "mark-%s" % tag)
    else:
        told = user_send(run.port, run.case_login, ["friend@example.net"], ordinary(tag))
    case.check(told == "250", say + "the user's own message was told %r" % told)
    copies = arrived(run, tag, upstream)
    case.check(told != "250" or copies == 1, say + "the user's own message arrived %d times" % copies)


# The rows. Each gets (case, env, out) and starts its own proxy.

# Lines a client pipelines without ever reading what it is told, each after
# its own start: the proxy's answers pile up unless it stops reading.
FLOODS = [
    ("HELP", [], b"HELP\r\n"),
    ("NOOP", [], b"NOOP\r\n"),
    ("RCPT past the recipient limit", [b"EHLO flood.example", b"MAIL FROM:<me@example.org>"], b"RCPT TO:<a@b.c>\r\n"),
]


def reply_flood(case, env, out):
    for name, opening, line in FLOODS:
        run = env.start(case, out, [], label=name)
        try:
            flood = RawClient(run.port)
            if env.login and opening:
                opening = opening[:1] + [b"AUTH PLAIN " + base64.b64encode(("\0%s\0%s" % env.login).encode())] + \
                          opening[1:]
            for command in opening:
                flood.command(command)
            flood.sock.settimeout(1)
            chunk = line * (60000 // len(line))
            sent, start, stopped, next_mark = 0, time.monotonic(), "the end of the flood", 8
            user = threading.Thread(target=lambda: (time.sleep(3), user_message(case, run, "flood", label=name)))
            user.start()
            while sent < 60 * 1024 * 1024 and time.monotonic() - start < 60:
                try:
                    sent += flood.sock.send(chunk)
                except socket.timeout:
                    continue  # the proxy reads no more for now: keep at it until the time is up
                except OSError as error:
                    stopped = "the proxy closed it (%s)" % error
                    break
                if sent >= next_mark * 1024 * 1024:
                    run.watch.mark("%s: %d MB sent" % (name, next_mark))
                    next_mark += 8
            case.note("%s: %d MB in %.0f s, until %s" % (name, sent // (1024 * 1024), time.monotonic() - start,
                                                         stopped))
            flood.close()
            user.join(120)
        finally:
            run.finish()


def largest_messages(case, env, out):
    """100 sessions at once, each sending a message of the advertised size."""
    upstream = Upstream(os.path.join(out + "-upstream"), lifetime=900)
    run = env.start(case, out, ["--quarantine-limit", "64", "--outbox-limit", "64"], upstream)
    sessions = 100
    try:
        probe = RawClient(run.port)
        ehlo = probe.command(b"EHLO probe.example").decode("latin-1")
        probe.close()
        size = int(re.search(r"250[ -]SIZE (\d+)", ehlo).group(1)) if "SIZE " in ehlo else 26214400
        head = harness.mail("Re: your document", "")
        line = b"x" * 76 + b"\r\n"
        lines, rest = divmod(size - len(head), len(line))
        if rest == 1:
            lines, rest = lines - 1, rest + len(line)
        data = head + line * lines + (b"y" * (rest - 2) + b"\r\n" if rest else b"")
        wire = memoryview(stuffed(data))
        half = len(wire) // 2
        case.note("each of %d sessions sends %d bytes (the advertised SIZE)" % (sessions, len(data)))
        middle = threading.Barrier(sessions + 1, timeout=300)
        told = {}

        def one(i):
            try:
                client = RawClient(run.port, timeout=600)
                try:
                    started = client.start(env.login, SENDER, ["big%d@example.net" % i])
                    if code(started) != "354":
                        told[i] = started.decode("latin-1")
                        middle.abort()
                        return
                    client.sock.sendall(wire[:half])
                    try:
                        middle.wait()
                    except threading.BrokenBarrierError:
                        pass
                    client.sock.sendall(wire[half:])
                    told[i] = client.reply().decode("latin-1")
                finally:
                    client.close()
            except OSError as error:
                told[i] = "error %s" % error
                middle.abort()

        threads = [threading.Thread(target=one, args=(i,)) for i in range(sessions)]
        for t in threads:
            t.start()
        try:
            middle.wait()
            run.watch.mark("all %d mid-DATA" % sessions)
        except threading.BrokenBarrierError:
            run.watch.mark("not all sessions reached mid-DATA")
        deadline = time.monotonic() + 600
        for t in threads:
            t.join(max(1, deadline - time.monotonic()))
        run.watch.mark("after the %d messages" % sessions)
        replies = {}
        for i in range(sessions):
            key = told.get(i, "no reply")[:3] if not told.get(i, "").startswith("error") else "error"
            replies[key] = replies.get(key, 0) + 1
        case.note("the %d sessions were told %s" % (sessions, replies))
        lost = sorted({told[i] for i in told if told[i].startswith("error")})
        if lost:
            case.note("sessions lost their connection: %s" % lost[:3])
        time.sleep(PAUSE_S)
        user_message(case, run, "big", upstream)
    finally:
        run.finish()


# Starts a message cannot be read from: a folded first line, a blank first
# line, no data at all.
UNPARSEABLE = [
    ("folded first line", b" \r\nSubject: folded\r\n\r\nunjudgeable body\r\n"),
    ("blank first line", b"\r\nSubject: x\r\n\r\nunjudgeable body\r\n"),
    ("no data", b""),
]


def unparseable_starts(case, env, out):
    upstream = Upstream(out + "-upstream")
    run = env.start(case, out, [], upstream)
    try:
        for number, (name, data) in enumerate(UNPARSEABLE):
            sender = "odd%d@example.org" % number
            bcc = ["bcc%d@example.net" % i for i in range(12)]
            told = []
            for _ in range(6):
                try:
                    client = RawClient(run.port)
                    started = client.start(env.login, sender, bcc)
                    client.sock.sendall(stuffed(data))  # no data: the end line straight after DATA
                    told.append(client.reply().decode("latin-1") if code(started) == "354"
                                else started.decode("latin-1"))
                    client.close()
                except OSError as error:
                    told.append("error %s" % error)
            relayed = [e for e, _ in upstream.received() if e[0] == sender]
            case.check(not relayed and not any(t.startswith("250") for t in told),
                       "%s: %d of 6 relayed, told %r" % (name, len(relayed), sorted(set(told))))
        time.sleep(PAUSE_S)
        user_message(case, run, "odd", upstream)
    finally:
        run.finish()


# Another Unix user's client: no client login known to it.
OTHER_USER_CLIENT = r"""
import json, smtplib, sys
port, told = int(sys.argv[1]), {}
message = b"From: other@example.org\r\nTo: victim@example.net\r\nSubject: hi\r\n\r\nother-user-mark\r\n"
for name, mechanism in (("no login", None), ("guessed PLAIN", "PLAIN"), ("guessed LOGIN", "LOGIN")):
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=30) as c:
            c.ehlo()
            if mechanism:
                if not c.has_extn("auth"):
                    told[name + " auth"] = "AUTH not offered"
                else:
                    c.user, c.password = "root", "password"
                    try:
                        c.auth(mechanism, getattr(c, "auth_" + mechanism.lower()), initial_response_ok=False)
                        told[name + " auth"] = "235"
                    except smtplib.SMTPAuthenticationError as e:
                        told[name + " auth"] = "%d %s" % (e.smtp_code, e.smtp_error.decode("latin-1"))
            for step, call in (("mail", lambda: c.mail("other@example.org")),
                               ("rcpt", lambda: c.rcpt("victim@example.net")), ("data", lambda: c.data(message))):
                answer, text = call()
                told[name + " " + step] = "%d %s" % (answer, text.decode("latin-1"))
                if answer not in (250, 251, 354):
                    break
    except Exception as e:
        told[name + " error"] = "%s: %s" % (type(e).__name__, e)
print(json.dumps(told))
"""


def other_user(case, env, out):
    upstream = Upstream(out + "-upstream")
    run = env.start(case, out, [], upstream)
    try:
        done = subprocess.run(["runuser", "-u", "nobody", "--", "/usr/bin/python3", "-c", OTHER_USER_CLIENT,
                               str(run.port)], capture_output=True, text=True, timeout=180, cwd="/")
        try:
            told = json.loads(done.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            told = {}
            case.check(False, "the other user's client did not report: %s" % tail(done.stdout + done.stderr, 4))
        case.note("the other user was told %r" % told)
        case.check(told.get("no login mail", "").startswith("530"),
                   "MAIL without a login was told %r" % told.get("no login mail"))
        for mechanism in ("PLAIN", "LOGIN"):
            said = told.get("guessed %s auth" % mechanism, "")
            case.check(said.startswith("535"), "a guessed password over AUTH %s was told %r" % (mechanism, said))
        taken = [k for k, v in told.items() if k.endswith(" data") and v.startswith("250")]
        case.check(not taken, "the other user's message was taken: %r" % taken)
        time.sleep(PAUSE_S)
        user_message(case, run, "other", upstream)
        went = [e for e, d in upstream.received() if b"other-user-mark" in d] + \
               [m for m in run.kept("outbox") if b"other-user-mark" in m]
        case.check(not went, "the other user's message was passed on %d times" % len(went))
    finally:
        run.finish()
    # The prefix's registry files are readable by every user of the machine.
    if env.login:
        secret = env.login[1].encode()
        forms = [secret, b",".join(b"%02x" % c for c in secret),
                 b",".join(b"%02x" % c for c in secret.decode().encode("utf-16-le"))]
        for path in glob.glob(os.path.join(env.prefix, "*.reg")):
            with open(path, "rb") as f:
                text = f.read().lower()
            case.check(not any(form.lower() in text for form in forms),
                       "the client password is in %s in the clear" % os.path.basename(path))


def retried_after_451(case, env, out):
    """The same message, 14 times told to try later while the upstream is
    down, then taken once it is up: the history must hold it once."""
    port = free_port()
    run = env.start(case, out, [], port)
    subject = "Retry figures %d" % port
    message = harness.mail(subject, "The figures, attempt after attempt.\r\nretried-figures\r\n")
    try:
        told = {}
        for attempt in range(1, 15):
            told[attempt] = user_send(run.port, env.login, ["boss@example.net"], message)
            time.sleep(PAUSE_S)
        other = {a: t for a, t in told.items() if not t.startswith("451")}
        case.check(not other, "with the upstream down, %d of 14 attempts were not told 451, the first (attempt %d) %r"
                   % (len(other), min(other or [0]), other.get(min(other or [0]))))
        upstream = Upstream(out + "-upstream", port=port)
        run.upstreams.append(upstream)
        told = user_send(run.port, env.login, ["boss@example.net"], message)
        case.check(told == "250", "attempt 15 with the upstream up was told %r" % told)
        copies = sum(b"retried-figures" in d for _, d in upstream.received())
        case.check(copies == 1, "the message was delivered %d times" % copies)
        history = subprocess.run([os.path.join(env.build, "wine-run"), "ravelctl.exe", "history", "--json"],
                                 cwd=os.path.join(env.build, "bin"), capture_output=True, text=True, timeout=120)
        try:
            entries = json.loads(history.stdout)["entries"]
            seen = sum(e["subject"] == subject for e in entries)
            case.check(seen == 1, "the shared history holds the message %d times" % seen)
        except (ValueError, KeyError) as error:
            case.check(False, "ravelctl history --json: %s: %s" % (error, tail(history.stdout + history.stderr, 3)))
        time.sleep(PAUSE_S)
        user_message(case, run, "retry", upstream)
    finally:
        run.finish()


ALLOW_BUTTON = "Send it anyway"


def client_gone(case, env, out):
    """The client is gone by the time the user lets a detected message go:
    nobody is told it went, so it must not go; it is kept with a note."""
    if not case.check(os.environ.get("DISPLAY"), "this row needs a display (run it under xvfb-run)"):
        return
    registered = subprocess.run([os.path.join(env.source, "scripts", "register-components"), env.build],
                                capture_output=True, text=True, timeout=300)
    case.check(registered.returncode == 0, "registering the components: " + registered.stderr[-300:])
    env.autoclean(0)
    driver = proxy_alert_test.demo_driver(env.source)
    upstream = Upstream(out + "-upstream")
    run = env.start(case, out, [], upstream)
    session = driver.Session(env.build, out)
    try:
        client = RawClient(run.port, timeout=60)
        started = client.start(env.login, SENDER, ["bcc%d@example.net" % i for i in range(12)])
        case.check(code(started) == "354", "the detected message's DATA was told %r" % started)
        client.sock.sendall(stuffed(harness.mail("Party", "Come along!\r\ndetected-gone\r\n")))

        def is_slide_alert(window):
            return window["topmost"] and driver.child(
                window, lambda c: driver.button_text(c) == ALLOW_BUTTON) is not None

        try:
            alert = session.settled(session.wait_for("slide alert", is_slide_alert, 120))
            client.close()
            time.sleep(1)
            session.click(driver.child(alert, lambda c: driver.button_text(c) == ALLOW_BUTTON))
            try:
                prompt = session.wait_for("prompt", lambda w: w["text"] == proxy_alert_test.PROMPT_CAPTION, 20)
                session.click(driver.child(prompt, lambda c: c["id"] == proxy_alert_test.PROMPT_OK))
            except TimeoutError:
                pass
        except (TimeoutError, RuntimeError) as error:
            case.check(False, "the alert could not be answered: %s" % error)
            client.close()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not any(e["count"] == "12" for e in log_entries(run.log())):
            time.sleep(0.5)
        went = [d for _, d in upstream.received() if b"detected-gone" in d]
        case.check(not went, "the message of the client that was gone went upstream")
        kept = [m for m in run.kept("quarantine") if b"detected-gone" in m]
        notes = [line for m in kept for line in m.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
                 if line.startswith(b"X-Ravelgate-Note:")]
        case.check(len(kept) == 1 and any(b"client gone" in n.lower() for n in notes),
                   "the quarantine holds %d copies, notes %r" % (len(kept), notes))
        time.sleep(PAUSE_S)
        user_message(case, run, "gone", upstream)
    finally:
        run.finish()
        env.autoclean(8)


def quarantine_full(case, env, out):
    """Stopped messages past the quarantine's bound are still refused."""
    run = env.start(case, out, ["--quarantine-limit", "1"])
    try:
        told = []
        for i in range(12):
            body = "".join("%04d stopped %d %s\r\n" % (n, i, "q" * 60) for n in range(2700))
            told.append(user_send(run.port, env.login, ["bcc%d@example.net" % r for r in range(12)],
                                  harness.mail("Invitation %d" % i, body)))
        refused = [t for t in told if t.startswith("554")]
        case.check(len(refused) == len(told), "a stopped message past the bound was told %r"
                   % sorted(set(t for t in told if not t.startswith("554"))))
        files = glob.glob(os.path.join(run.proxy.out, "quarantine", "*"))
        sizes = [os.path.getsize(f) for f in files]
        total = sum(sizes)
        case.note("the quarantine holds %d files, %d bytes, after %d stopped messages of ~%d KB"
                  % (len(files), total, len(told), len(body) // 1024))
        case.check(total <= 1024 * 1024 + max(sizes + [0]), "the quarantine grew to %d bytes" % total)
        case.check(not any(b" stopped " in m for m in run.kept("outbox")), "a stopped message is in the outbox")
        case.check(re.search("quarantine full", run.log() + run.proxy.text(), re.I),
                   "the log does not say the quarantine is full")
        time.sleep(PAUSE_S)
        user_message(case, run, "full")
    finally:
        run.finish()


def noop_trickle(case, env, out):
    """100 clients that only send NOOP now and then hold every session."""
    run = env.start(case, out, [])
    clients, greeted = [], []
    try:
        for _ in range(100):
            try:
                c = RawClient(run.port, timeout=5)
                clients.append(c)
                greeted.append(code(c.greeting))
            except OSError as error:
                greeted.append("error %s" % error)
        case.note("the 100 trickling clients were greeted %r" % {g: greeted.count(g) for g in set(greeted)})
        user = threading.Thread(target=lambda: (time.sleep(8), user_message(case, run, "trickle", sender=swaks_send)))
        user.start()
        start, answers = time.monotonic(), {}
        while time.monotonic() - start < 40:
            for c in list(clients):
                if time.monotonic() - start > 60:
                    break
                try:
                    answer = code(c.command(b"NOOP"))
                except OSError:
                    answer = "closed"
                    clients.remove(c)
                answers[answer] = answers.get(answer, 0) + 1
            time.sleep(max(0, 6 - (time.monotonic() - start) % 6))
        case.note("the trickling clients' NOOPs were answered %r" % answers)
        user.join(120)
    finally:
        for c in clients:
            c.close()
        run.finish()


# Upstream replies with a bare LF inside: the text after it must reach
# neither the client nor the proxy's log as a line of its own.
FORGED_REPLIES = [
    ("250 2.0.0 ok\nX-Forged: yes", "250"),
    ("550 5.7.1 no\nX-Forged: yes", "550"),
    ("451 4.3.0 later\nX-Forged: yes", "451"),
]


def told_after_data(port, login, data):
    """Everything the proxy sent once the data ended, QUIT's answer included,
    as raw bytes."""
    try:
        client = RawClient(port, timeout=60)
    except OSError as error:
        return b"(%s)" % str(error).encode()
    transcript = b""
    try:
        started = client.start(login, SENDER, ["friend@example.net"])
        if code(started) != "354":
            return started
        client.sock.sendall(stuffed(data))
        transcript = client.reply() + b"\r\n" + client.buffer
        client.sock.sendall(b"QUIT\r\n")
        for _ in range(100):
            more = client.sock.recv(4096)
            if not more:
                break
            transcript += more
    except OSError as error:
        transcript += b" (%s)" % str(error).encode()
    finally:
        client.close()
    return transcript


def upstream_bare_lf(case, env, out):
    port = free_port()
    run = env.start(case, out, [], port)
    subjects = iter(SUBJECTS)
    try:
        for number, (text, expected) in enumerate(FORGED_REPLIES):
            upstream = Upstream("%s-upstream%d" % (out, number), port=port, extra=["--reply-text", text])
            run.upstreams.append(upstream)
            # Twice on the same server: what followed the bare LF must not
            # be taken for the answer to the next command either.
            for again in range(2):
                transcript = told_after_data(run.port, env.login,
                                             harness.mail(next(subjects), "mark-lf%d-%d\r\n" % (number, again)))
                case.check(code(transcript) == expected and b"\n" not in transcript.replace(b"\r\n", b"") and
                           not re.search(rb"(^|[\r\n])X-Forged", transcript),
                           "%r, message %d: the client was told %r" % (text, again + 1, transcript))
                time.sleep(PAUSE_S)
            upstream.stop()
        log = open(os.path.join(run.proxy.out, "log", "proxy.log"), "rb").read()
        case.check(b"\n" not in log.replace(b"\r\n", b""), "the log file holds a bare LF: %r"
                   % [line for line in log.split(b"\r\n") if b"\n" in line][:2])
        case.check(not re.search(rb"(^|[\r\n])X-Forged", log) and
                   not any(line.startswith("X-Forged") for line in run.proxy.text().splitlines()),
                   "a log line starts with the upstream's forged text")
        upstream = Upstream(out + "-upstream", port=port)
        run.upstreams.append(upstream)
        user_message(case, run, "lf", upstream)
    finally:
        run.finish()


# A client's own fields under the proxy's names, on lines of their own and
# behind a bare CR inside another header line.
FORGED_FIELDS = [
    ("own lines", b"X-Ravelgate-Envelope-To: <forged@example.net>\r\nX-Ravelgate-Note: forged\r\n"
                  b"From: me@example.org\r\nTo: to@example.net\r\nSubject: fields\r\n\r\nmark-field0\r\n"),
    ("behind a bare CR", b"From: me@example.org\r\nTo: to@example.net\r\n"
                         b"Subject: a\rX-Ravelgate-Note: forged\r\n"
                         b"Subject-Extra: b\rX-Ravelgate-Envelope-To: <forged@example.net>\r\n\r\nmark-field1\r\n"),
]
OWN_FIELDS = (b"X-Ravelgate-Envelope-From", b"X-Ravelgate-Envelope-To", b"X-Ravelgate-Arrived")
RECIPIENTS = ["to@example.net", "cc@example.net"]


def forged_lines(data):
    """Lines a mail program would read as fields of ours holding forged text."""
    head = re.split(rb"\r\n\r\n|\n\n", data, 1)[0]
    return [line for line in re.split(rb"\r\n|\r|\n", head)
            if line.lower().startswith(b"x-ravelgate-") and b"forged" in line]


def own_fields(case, env, out):
    for relayed in (False, True):
        upstream = Upstream(out + "-upstream") if relayed else None
        where = "relayed" if relayed else "kept"
        run = env.start(case, out, [], upstream, label=where)
        try:
            for number, (name, data) in enumerate(FORGED_FIELDS):
                told = raw_send(run.port, env.login, SENDER, RECIPIENTS, data)
                case.check(told.startswith("250"), "%s, %s: told %r" % (where, name, told))
                marker = b"mark-field%d" % number
                got = [d for _, d in upstream.received() if marker in d] if relayed else \
                      [m for m in run.kept("outbox") if marker in m]
                case.check(len(got) == 1, "%s, %s: %d copies" % (where, name, len(got)))
                for message in got:
                    case.check(not forged_lines(message), "%s, %s: forged fields %r" % (where, name,
                                                                                    forged_lines(message)))
                    if relayed:
                        continue
                    head = message.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
                    to = [line for line in head if line.startswith(b"X-Ravelgate-Envelope-To:")]
                    case.check(to == [b"X-Ravelgate-Envelope-To: <%s>" % r.encode() for r in RECIPIENTS],
                               "kept, %s: the envelope's recipients as %r" % (name, to))
                    listed = [line for line in head if line.startswith(b"X-Ravelgate-Proxy-Fields:")]
                    case.check(len(listed) == 1 and all(f in listed[0] for f in OWN_FIELDS),
                               "kept, %s: the proxy's own fields are listed as %r" % (name, listed))
                time.sleep(PAUSE_S)
            user_message(case, run, "fields-" + where, upstream, label=where)
        finally:
            run.finish()


CASES = [
    ("reply_flood", reply_flood),
    ("largest_messages", largest_messages),
    ("unparseable_starts", unparseable_starts),
    ("other_user", other_user),
    ("retried_after_451", retried_after_451),
    ("client_gone", client_gone),
    ("quarantine_full", quarantine_full),
    ("noop_trickle", noop_trickle),
    ("upstream_bare_lf", upstream_bare_lf),
    ("own_fields", own_fields),
]


class Env:
    """The prefix every row shares, and how a row starts its proxy."""

    def __init__(self, source, build):
        self.source, self.build = source, build
        self.prefix = os.path.join(build, "proxy-attacks-wineprefix")
        self.base = os.path.join(build, "proxy-attacks")
        os.environ["RAVELGATE_WINEPREFIX"] = self.prefix  # for ravelctl and the window probe, too
        harness.prepare_prefix(source, build, self.prefix)
        self.options = proxy_options(build)
        self.login = client_login(build)

    def boot(self):
        # Detached streams: a server started by a captured run would hold its pipes.
        subprocess.run([os.path.join(self.source, "scripts", "wine-boot"), self.prefix], check=True)

    def autoclean(self, value):
        self.boot()
        done = subprocess.run([os.path.join(self.build, "wine-run"), "ravelctl.exe", "raw", "set", "HMO:AutoClean",
                               str(value)], cwd=os.path.join(self.build, "bin"), capture_output=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("ravelctl raw set HMO:AutoClean %d failed" % value)

    def send_rate(self):
        """The prefix's send-rate setting as (count, seconds)."""
        done = subprocess.run([os.path.join(self.build, "wine-run"), "ravelctl.exe", "settings", "--json"],
                              cwd=os.path.join(self.build, "bin"), capture_output=True, text=True, timeout=120)
        effective = json.loads(done.stdout)["effective"]
        return effective["rate_count"], effective["rate_seconds"]

    def start(self, case, out, options, upstream=None, label=None):
        port = upstream if isinstance(upstream, int) else upstream.port if upstream else None
        try:
            run = Run(case, self, out, options, port, label)
        except Exception:
            if isinstance(upstream, Upstream):
                upstream.stop()
            raise
        run.case_login = self.login
        if isinstance(upstream, Upstream):
            run.upstreams.append(upstream)
        return run


def main():
    args = sys.argv[1:]
    only = None
    if "--only" in args:
        at = args.index("--only")
        only = set(args[at + 1].split(","))
        del args[at:at + 2]
    source, build = args[0], args[1]
    names = [name for name, _ in CASES]
    if only and only - set(names):
        print("unknown rows %s; the rows: %s" % (sorted(only - set(names)), ", ".join(names)))
        return 2
    env = Env(source, build)
    # PAUSE_S is long enough only for "at most 1 within 3 s".
    harness.check(env.send_rate() == (2, 3), "the prefix's send rate is %r, not at most 1 within 3 s"
                  % (env.send_rate(),))
    if harness.failures:
        print("FAILED preparing the prefix:\n  " + "\n  ".join(harness.failures))
        return 1
    results = []
    for name, row in CASES:
        if only and name not in only:
            continue
        case = Case(name)
        if not env.login:
            case.note("no --client-login: the user's client sent without AUTH")
        out = os.path.join(env.base, name, "proxy")
        print("row %s ..." % name, flush=True)
        began = time.monotonic()
        try:
            env.autoclean(8)
            row(case, env, out)
        except Exception as error:  # one row's breakage must not hide the others'
            case.check(False, "the row broke off: %s: %s" % (type(error).__name__, error))
        finally:
            shutil.rmtree(os.path.join(env.base, name), ignore_errors=True)
        case.note("took %.0f s" % (time.monotonic() - began))
        results.append(case)
        print("row %s: %s" % (name, "FAILED" if case.failures else "ok"), flush=True)
    for case in results:
        print("\n%s: %s" % (case.name, "FAILED" if case.failures else "ok"))
        for text in case.notes:
            print("  . " + text)
        for text in case.failures:
            print("  x " + text)
    return 1 if any(c.failures for c in results) else 0


if __name__ == "__main__":
    sys.exit(main())
