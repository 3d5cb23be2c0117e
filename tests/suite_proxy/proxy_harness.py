"""What the proxy's end-to-end tests share: ravelproxy.exe run under Wine in a
prefix of its own with the real Tolvaran.dll and the reference settings
store (automatic clean on, so that no one has to click), its proxy login,
real clients that send through it (smtplib here, swaks, msmtp and curl in
send_with), the aiosmtpd upstream fixture, the upstream credentials typed
into --set-credentials, and the list of failures a test collects.
"""
import glob
import os
import shutil
import smtplib
import subprocess
import time

import test_certificates

failures = []

# The proxy login of each running proxy's port, as its user's clients give it.
LOGINS = {}


def client_login(build, prefix):
    """(user, password) from ravelproxy --client-login in the prefix."""
    shown = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"),
                            "--client-login"], env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    lines = shown.stdout.decode("utf-8", "replace").splitlines()
    if shown.returncode != 0 or len(lines) != 2 or not lines[0].startswith("user: ") \
            or not lines[1].startswith("password: "):
        raise RuntimeError("ravelproxy --client-login said %r %r" % (shown.stdout, shown.stderr))
    return lines[0][len("user: "):], lines[1][len("password: "):]


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def wait_for(condition, seconds):
    """Whether the condition holds within that many seconds, asked every 0.1 s."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def waiting_files(folder):
    """The .eml files waiting in an outbox or quarantine: in its day folders
    ("2027-01-02", "2027-01-02-2") and, as an earlier version kept them, in
    the folder itself."""
    day = "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
    found = glob.glob(os.path.join(folder, "*.eml"))
    for days in (day, day + "-[1-9]*"):
        found += glob.glob(os.path.join(folder, days, "*.eml"))
    return found


class Proxy:
    """One ravelproxy run; ends with the prefix's Wine server."""

    def __init__(self, build, prefix, out, *options):
        self.build, self.out = build, out
        self.env = dict(os.environ, RAVELGATE_WINEPREFIX=prefix)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        self.log = open(os.path.join(out, "proxy.log"), "w+b")
        win = "Z:" + out.replace("/", "\\")
        self.process = subprocess.Popen(
            [os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"), "--port", "0",
             "--outbox", win + "\\outbox", "--quarantine", win + "\\quarantine", "--log", win + "\\log\\proxy.log",
             *options],
            stdout=self.log, stderr=subprocess.STDOUT, env=self.env, start_new_session=True)
        self.port = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.port is None:
            time.sleep(0.2)
            for line in self.text().splitlines():
                if "listening on 127.0.0.1:" in line:
                    self.port = int(line.rsplit(":", 1)[1])
        if self.port is None:
            raise RuntimeError("ravelproxy did not start:\n" + self.text())
        self.login = client_login(build, prefix)
        LOGINS[self.port] = self.login

    def text(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def kept(self, folder):
        files = sorted(waiting_files(os.path.join(self.out, folder)), key=os.path.basename)
        return [open(f, "rb").read() for f in files]

    def log_file(self):
        path = os.path.join(self.out, "log", "proxy.log")
        return open(path, "rb").read().decode("utf-8", "replace") if os.path.exists(path) else ""

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=dict(self.env, WINEPREFIX=self.env["RAVELGATE_WINEPREFIX"]),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()


def send(port, sender, recipients, message, login=True, **options):
    """What the client was told: "250", or the refusal's code and text.
    The client gives the proxy's login unless login is False."""
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=60) as client:
            if login:
                client.login(*LOGINS[port])
            client.sendmail(sender, recipients, message, **options)
        return "250"
    except smtplib.SMTPDataError as error:
        return "%d %s" % (error.smtp_code, error.smtp_error.decode())
    except smtplib.SMTPRecipientsRefused as error:
        return "refused %s" % error.recipients
    except smtplib.SMTPSenderRefused as error:
        return "%d %s" % (error.smtp_code, error.smtp_error.decode())
    except smtplib.SMTPAuthenticationError as error:
        return "%d %s" % (error.smtp_code, error.smtp_error.decode())


def send_with(client, port, sender, recipient, message, out):
    """One message through msmtp or curl, from a file of its exact bytes."""
    path = out + "-%s.eml" % client
    with open(path, "wb") as f:
        f.write(message)
    user, password = LOGINS[port]
    if client == "msmtp":
        command = ["msmtp", "-C", "/dev/null", "--host=127.0.0.1", "--port=%d" % port, "--auth=plain", "--tls=off",
                   "--user=" + user, "--passwordeval=echo " + password, "--from=" + sender, "--", recipient]
    else:
        command = ["curl", "--silent", "--show-error", "--max-time", "60", "--url", "smtp://127.0.0.1:%d" % port,
                   "--user", "%s:%s" % (user, password), "--mail-from", sender, "--mail-rcpt", recipient,
                   "--upload-file", path]
    with open(path, "rb") as f:
        return subprocess.run(command, stdin=f, capture_output=True, text=True, timeout=90)


def mail(subject, body, to="friend@example.net"):
    return ("From: me@example.org\r\nTo: %s\r\nSubject: %s\r\n\r\n%s" % (to, subject, body)).encode("latin-1")


# The prefixes this run has made; each is made anew at its first use.
_MADE = set()


def prepare_prefix(source, build, prefix):
    """The prefix with the store registered, automatic clean on and the test
    CA trusted. Its first use in a run starts from a new prefix: one left by
    an earlier run (or cut short by it) holds that run's state, such as an
    answered one-time question or a proxy login it cannot read."""
    env = dict(os.environ, RAVELGATE_WINEPREFIX=prefix)
    if prefix not in _MADE:
        subprocess.run([os.path.join(source, "scripts", "wine-stop"), prefix], env=env)
        shutil.rmtree(prefix, ignore_errors=True)
        _MADE.add(prefix)
    subprocess.run([os.path.join(source, "scripts", "wine-boot"), prefix], check=True)
    run = lambda *args: subprocess.run([os.path.join(build, "wine-run"), *args], env=env,
                                       cwd=os.path.join(build, "bin"), capture_output=True, timeout=120)
    check(run("regsvr32", "/s", "RavelSettings.dll").returncode == 0, "registering the settings store")
    # Automatic clean on: a detection is stopped without asking anyone.
    check(run("ravelctl.exe", "raw", "set", "HMO:AutoClean", "8").returncode == 0, "turning automatic clean on")
    # Beside the prefix: the tests with prefixes of their own run side by side.
    certificates = test_certificates.make(prefix + "-certificates")
    ca = "Z:" + certificates["ca_der"].replace("/", "\\")
    check(run("trust_test_root.exe", ca).returncode == 0, "trusting the test CA")
    return certificates


class Upstream:
    """The real upstream server (aiosmtpd, run by Debian's Python) on a
    loopback port; it ends by itself after a minute at the latest."""

    def __init__(self, folder, port=0, refuse=None, extra=()):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        args = ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "upstream_fixture.py"), folder,
                str(port), "60"] + (["--refuse", refuse] if refuse else []) + list(extra)
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("port "):
            raise RuntimeError("the upstream server did not start: %r" % line)
        self.port = int(line.split()[1])

    def received(self):
        names = sorted(glob.glob(os.path.join(self.folder, "*.data")))
        return [(open(n[:-5] + ".envelope").read().split(), open(n, "rb").read()) for n in names]

    def peers(self):
        """The client address and port of each message's session."""
        return [open(n).read().strip() for n in sorted(glob.glob(os.path.join(self.folder, "*.peer")))]

    def stop(self):
        self.process.terminate()
        self.process.wait(30)


def set_credentials(build, prefix, upstream, typed):
    """ravelproxy --set-credentials with the user name and password typed in."""
    # A server with detached streams first: one that this run started would
    # hold the captured pipes open after it.
    subprocess.run([os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "wine-boot"), prefix], check=True)
    return subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"),
                           "--set-credentials", "--upstream", upstream], input=typed.encode(),
                          env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix), capture_output=True, timeout=120)
