"""The events a Windows program wrote, read from what Wine's event log stub
prints with WINEDEBUG=TRACE_CHANNELS: an advapi line per event,
"ReportEventW (source,type,category,id,sid,count,...)", then an eventlog
line per text, L"..." as Wine quotes it."""
import re

TRACE_CHANNELS = "-all,+eventlog,fixme+advapi"

WARNING, INFORMATION, ERROR = 0x0002, 0x0004, 0x0001

_REPORT = re.compile(r":advapi:ReportEventW \(([^)]*)\)")
_TEXT = re.compile(r':eventlog:ReportEventW L"(.*)"\s*$')


class Event:
    def __init__(self, event_id, level):
        self.id, self.level, self.inserts = event_id, level, []

    def __repr__(self):
        return "Event(%d, 0x%x, %r)" % (self.id, self.level, self.inserts)


def _unquote(text):
    # Wine writes \\ and \" for a backslash and a quote; other escapes
    # (\n, \00e9) are kept as written.
    return re.sub(r'\\([\\"])', r"\1", text)


def parse(stderr):
    """Every event in a program's standard error, in order."""
    events = []
    for line in stderr.splitlines():
        report = _REPORT.search(line)
        if report:
            fields = report.group(1).split(",")
            events.append(Event(int(fields[3], 16), int(fields[1], 16)))
            continue
        text = _TEXT.search(line)
        if text and events:
            events[-1].inserts.append(_unquote(text.group(1)))
    return events


def environment(env):
    """env with the event log stub's channels on, for one program's run."""
    return dict(env, WINEDEBUG=TRACE_CHANNELS)
