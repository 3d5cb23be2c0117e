#!/usr/bin/env python3
"""The Group Policy templates administrators deploy (admin/PolicyDefinitions)
against the programs that read them, in a Wine prefix of its own.

The files themselves: every string and presentation the ADMX names is in the
ADML, each element has its control, every category and supportedOn reference
resolves. The values: every policy writes a value the settings store or
ravelproxy reads (or the event writer, as agreed for the Events key), with
the same type, and no value they read is left out.

Then for real: each policy's enabled state is written into the prefix as
Group Policy would write it, under HKLM, and ravelctl settings --json must
report each detection value set by machine policy with that value; the
disabled states under HKCU must read as user policy. ravelproxy, started
with another upstream and quarantine bound on its command line, must name
every proxy policy in its banner and relay a message to aiosmtpd, the
upstream the policy names, on loopback.

    usage: policy_templates_test.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests", "suite_proxy"))
import proxy_harness as harness  # noqa: E402
from proxy_harness import check  # noqa: E402

NS = "{http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions}"
POLICY_ROOT = "Software\\Policies\\Ravelgate"
DEFINITIONS = os.path.join(SOURCE, "admin", "PolicyDefinitions")
# The event writer's values, as the shared decision names them.
EVENT_VALUES = {("Events", "Enabled"): "REG_DWORD", ("Events", "IncludeSubject"): "REG_DWORD"}
# Which ADML control shows which ADMX element.
CONTROLS = {"enum": "dropdownList", "text": "textBox", "decimal": "decimalTextBox", "boolean": "checkBox"}


def reference(text, kind):
    """"$(string.X)" -> "X"; None for anything else."""
    found = re.fullmatch(r"\$\(%s\.([A-Za-z0-9_]+)\)" % kind, text or "")
    return found.group(1) if found else None


def area_of(key):
    check(key == POLICY_ROOT or key.startswith(POLICY_ROOT + "\\"), "a policy writes outside %s: %s" % (POLICY_ROOT, key))
    return key[len(POLICY_ROOT) + 1:]


def values_read():
    """{(area, name): type} for what the store and the proxy read, from
    their sources: the store's five, and the proxy's names with the type
    their declaration says."""
    read = dict(EVENT_VALUES)
    store = open(os.path.join(SOURCE, "suite", "settings_store", "settings_values.cpp")).read()
    defaults = store[store.index("kProductDefaults[kProductDefaultCount] = {"):]
    defaults = defaults[:defaults.index("};")]
    for name in re.findall(r'\{L"([^"]+)",', defaults):
        read[("", name)] = "REG_DWORD"
    check(len([k for k in read if k[0] == ""]) == 5, "the store's five values were not found in its source")
    header = open(os.path.join(SOURCE, "suite", "proxy", "proxy_policy.h")).read()
    names = dict(re.findall(r'(kPolicy\w+)\[\] = L"(\w+)"', open(os.path.join(SOURCE, "suite", "proxy",
                                                                              "proxy_policy.cpp")).read()))
    for constant, kind in re.findall(r"extern const wchar_t (kPolicy\w+)\[\];\s*// (REG_\w+)", header):
        read[("Proxy", names[constant])] = kind
    check(len([k for k in read if k[0] == "Proxy"]) == 6, "the proxy's six values were not found in its source")
    return read


def parse():
    admx = ET.parse(os.path.join(DEFINITIONS, "ravelgate.admx")).getroot()
    adml = ET.parse(os.path.join(DEFINITIONS, "en-US", "ravelgate.adml")).getroot()
    return admx, adml


def check_files(admx, adml):
    """References between the two files, and each policy's shape."""
    strings = {s.get("id") for s in adml.iter(NS + "string")}
    presentations = {p.get("id"): p for p in adml.iter(NS + "presentation")}
    categories = {c.get("name") for c in admx.iter(NS + "category")}
    supported = {d.get("name") for d in admx.iter(NS + "definition")}
    check(admx.find(NS + "policyNamespaces/" + NS + "target") is not None, "the ADMX has no target namespace")
    check(admx.find(NS + "resources") is not None, "the ADMX names no resources")
    for element in admx.iter():
        for attribute in ("displayName", "explainText"):
            name = reference(element.get(attribute), "string")
            if element.get(attribute) is not None:
                check(name in strings, "%s %s: no ADML string for %s" % (element.tag, element.get("name"),
                                                                           element.get(attribute)))
    for category in admx.iter(NS + "parentCategory"):
        check(category.get("ref") in categories, "no category %s" % category.get("ref"))
    policies = list(admx.iter(NS + "policy"))
    check(policies, "the ADMX holds no policy")
    for policy in policies:
        name = policy.get("name")
        check(policy.get("class") in ("Machine", "User", "Both"), "%s: class %s" % (name, policy.get("class")))
        check(policy.get("key"), "%s names no key" % name)
        check(policy.find(NS + "supportedOn") is not None and
              policy.find(NS + "supportedOn").get("ref") in supported, "%s: no supportedOn" % name)
        elements = policy.find(NS + "elements")
        shown = reference(policy.get("presentation"), "presentation")
        if elements is None or not len(elements):
            check(policy.get("valueName") and policy.find(NS + "enabledValue") is not None,
                  "%s has neither a value nor elements" % name)
            continue
        if not check(shown in presentations, "%s: no ADML presentation %s" % (name, policy.get("presentation"))):
            continue
        controls = {c.get("refId"): c.tag[len(NS):] for c in presentations[shown]}
        for element in elements:
            kind = element.tag[len(NS):]
            check(controls.get(element.get("id")) == CONTROLS.get(kind),
                  "%s: element %s (%s) is shown by %s" % (name, element.get("id"), kind, controls.get(element.get("id"))))
        for item in policy.iter(NS + "item"):
            check(reference(item.get("displayName"), "string") in strings, "%s: an item without its string" % name)


def written(policy, state):
    """[(area, name, type, data)] Group Policy writes for a policy's
    "enabled" or "disabled" state: the policy's own value, and for
    elements (enabled only) a value each (an enum's last item, a decimal's
    upper bound or 7, a text "127.0.0.1", a boolean's true value)."""
    area = area_of(policy.get("key"))
    writes = []
    own = policy.find(NS + state + "Value/" + NS + "decimal")
    if policy.get("valueName") and own is not None:
        writes.append((area, policy.get("valueName"), "REG_DWORD", int(own.get("value"))))
    elements = policy.find(NS + "elements")
    if state == "enabled" and elements is not None:
        for element in elements:
            kind = element.tag[len(NS):]
            key_area = area_of(element.get("key")) if element.get("key") else area
            if kind == "enum":
                value = list(element.iter(NS + "item"))[-1].find(NS + "value/" + NS + "decimal")
                writes.append((key_area, element.get("valueName"), "REG_DWORD", int(value.get("value"))))
            elif kind == "decimal":
                writes.append((key_area, element.get("valueName"), "REG_DWORD",
                               min(int(element.get("maxValue", "7")), 7)))
            elif kind == "text":
                writes.append((key_area, element.get("valueName"), "REG_SZ", "127.0.0.1"))
            elif kind == "boolean":
                value = element.find(NS + "trueValue/" + NS + "decimal")
                writes.append((key_area, element.get("valueName"), "REG_DWORD", int(value.get("value"))))
            else:
                check(False, "%s: an element of kind %s this test does not know" % (policy.get("name"), kind))
    return writes


def check_values(admx, read):
    seen = {}
    for policy in admx.iter(NS + "policy"):
        for state in ("enabled", "disabled"):
            for area, name, kind, _ in written(policy, state):
                check(read.get((area, name)) == kind, "%s writes %s\\%s as %s; the programs read %s" % (
                    policy.get("name"), area, name, kind, read.get((area, name))))
                seen[(area, name)] = kind
    for key in read:
        check(key in seen, "%s\\%s is read but no policy sets it" % key)


class Prefix:
    def __init__(self, path):
        self.path = path
        self.env = dict(os.environ, RAVELGATE_WINEPREFIX=path)

    def run(self, *args, timeout=120):
        """(exit code, output, errors); None for the code of a program still
        running after timeout seconds, which ends with the prefix's server."""
        try:
            done = subprocess.run([os.path.join(BUILD, "wine-run"), *args], env=self.env,
                                  cwd=os.path.join(BUILD, "bin"), stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=dict(self.env, WINEPREFIX=self.path),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return None, "", "still running after %d s" % timeout
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def put(self, root, area, name, kind, data):
        key = root + "\\" + POLICY_ROOT + ("\\" + area if area else "")
        code, out, err = self.run("reg", "add", key, "/v", name, "/t", kind, "/d", str(data), "/f")
        check(code == 0, "reg add %s %s: %s %s" % (key, name, out, err))

    def clear(self, root):
        self.run("reg", "delete", root + "\\" + POLICY_ROOT, "/f")


def settings_json(prefix):
    code, out, err = prefix.run("ravelctl.exe", "settings", "--json")
    check(code == 0, "ravelctl settings --json ended with %d: %s" % (code, err))
    try:
        return {s["key"]: s for s in json.loads(out)["settings"]}
    except (ValueError, KeyError) as error:
        check(False, "ravelctl settings --json said %r (%s)" % (out, error))
        return {}


def check_detection(prefix, admx):
    """Each detection policy's enabled state under HKLM, then its disabled
    state under HKCU, as ravelctl reports them."""
    detection = [p for p in admx.iter(NS + "policy") if area_of(p.get("key")) == ""]
    for state, root, source in (("enabled", "HKLM", "machine policy"), ("disabled", "HKCU", "user policy")):
        prefix.clear("HKLM")
        prefix.clear("HKCU")
        # The user's own values differ from every policy's.
        for name in ("RG:ENABLE", "HMO:AutoClean", "RG:PATTERN", "RG:MINTIMELIMIT", "RG:MAXRCPT"):
            prefix.run("ravelctl.exe", "raw", "set", name, "12345")
        expected = {}
        for policy in detection:
            for area, name, kind, data in written(policy, state):
                prefix.put(root, area, name, kind, data)
                expected[name] = data
        reported = settings_json(prefix)
        for name, data in expected.items():
            shown = reported.get(name, {})
            check(shown.get("set_by_policy") is True and shown.get("policy") == source and
                  shown.get("stored") == data, "%s %s under %s: ravelctl reports %r" % (name, state, root, shown))
        unset = [n for n in reported if n not in expected]
        for name in unset:
            check(reported[name].get("set_by_policy") is False and reported[name].get("stored") == 12345,
                  "%s, set by no %s policy, reads %r" % (name, state, reported[name]))
    prefix.clear("HKLM")
    prefix.clear("HKCU")


def check_proxy(prefix, admx, out):
    """The proxy policies' enabled states, the upstream among them naming
    aiosmtpd; the command line names another upstream and bound."""
    upstream = harness.Upstream(os.path.join(out + "-upstream"))
    proxy = None
    try:
        expected = []
        for policy in admx.iter(NS + "policy"):
            if area_of(policy.get("key")) != "Proxy":
                continue
            for area, name, kind, data in written(policy, "enabled"):
                if name == "UpstreamPort":
                    data = upstream.port
                if name == "UpstreamImplicitTls":
                    data = 0  # aiosmtpd here speaks plain SMTP; the enabled value 1 is checked in the banner below
                prefix.put("HKLM", area, name, kind, data)
                expected.append((name, data))
        texts = {
            "UpstreamHost": lambda v: "upstream host %s" % v,
            "UpstreamPort": lambda v: "upstream port %d" % v,
            "UpstreamImplicitTls": lambda v: "upstream TLS from the first byte" if v else "upstream TLS by STARTTLS",
            "ClientLoginRequired": lambda v: "client login required" if v else "client login not required",
            "QuarantineLimitMB": lambda v: "quarantine limit %d MB" % v if v else "quarantine without bound",
            "PassUnjudged": lambda v: "unjudged messages go on" if v else "unjudged messages are told 451",
        }
        proxy = harness.Proxy(BUILD, prefix.path, out, "--upstream", "127.0.0.1:1", "--quarantine-limit", "5",
                              "--allow-plain-upstream", "--no-client-auth")
        banner = proxy.text()
        for name, data in expected:
            line = "ravelproxy: set by policy: %s (machine policy)" % texts[name](data)
            check(line in banner, "the banner lacks %r:\n%s" % (line, banner))
        check("upstream 127.0.0.1:%d (STARTTLS, or plain to a server that offers none)" % upstream.port in banner,
              "the banner names another upstream:\n" + banner)
        told = harness.send(proxy.port, "me@example.org", ["friend@example.net"], harness.mail("Minutes", "Hello.\r\n"))
        check(told == "250", "a message through the policy's upstream was told %r" % told)
        check(len(upstream.received()) == 1, "the policy's upstream got %d messages" % len(upstream.received()))
        # Client login required by the policy: a client without it is refused.
        told = harness.send(proxy.port, "me@example.org", ["friend@example.net"], harness.mail("Hi", "x\r\n"),
                            login=False)
        check(told.startswith("530"), "the policy's required login was not asked for: %r" % told)
    finally:
        if proxy:
            proxy.stop()
        upstream.stop()
    # The implicit-TLS policy's enabled value, as the proxy reports it.
    prefix.put("HKLM", "Proxy", "UpstreamImplicitTls", "REG_DWORD", 1)
    proxy = harness.Proxy(BUILD, prefix.path, out, "--no-tray")
    try:
        check("ravelproxy: set by policy: upstream TLS from the first byte (machine policy)" in proxy.text(),
              "implicit TLS by policy is not reported:\n" + proxy.text())
    finally:
        proxy.stop()
    # A value the proxy cannot use keeps it from starting.
    prefix.put("HKLM", "Proxy", "UpstreamPort", "REG_DWORD", 0)
    code, said, err = prefix.run("ravelproxy.exe", "--port", "0", "--no-tray", timeout=60)
    check(code == 2 and "Proxy\\UpstreamPort is no port: 0" in err, "a port of 0 by policy: %r %r" % (code, err))
    prefix.clear("HKLM")


def main():
    admx, adml = parse()
    check_files(admx, adml)
    check_values(admx, values_read())
    prefix = Prefix(os.path.join(BUILD, "admin-policy-wineprefix"))
    out = os.path.join(BUILD, "admin-policy")
    harness.prepare_prefix(SOURCE, BUILD, prefix.path)
    check_detection(prefix, admx)
    check_proxy(prefix, admx, out)
    if harness.failures:
        print("FAILED:\n  " + "\n  ".join(harness.failures))
        return 1
    print("every policy sets a value the programs read, and they report it set by policy")
    return 0


if __name__ == "__main__":
    sys.exit(main())
