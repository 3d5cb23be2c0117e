// settings, get, set: the five values by what they mean; raw: any value of
// the store's own storage, as the settings command line always did.
#include "suite/ctl/ctl_command.h"
#include "suite/ctl/settings_access.h"
#include "support/event_log.h"

#include "suite/base/json_writer.h"
#include "suite/settings_store/settings_values.h"
#include "support/unique_resource.h"
#include "suite/base/text_conversion.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

using namespace ravelgate;

using ravelbase::JsonQuotedAnsi;

namespace ravelctl {

namespace {

const char kNoStore[] = "no settings store is registered: the module uses its defaults and sees none of these values";

// Null covers both an absent value and one of another type; in SettingJson the "ignored" field
// tells the two apart.
std::string StoredJson(const StoredValue &value)
{
    return value.bSupplied ? std::to_string(value.v) : "null";
}

// The switches come out as numbers here, unlike the true and false that SettingJson writes for its
// own flags.
std::string EffectiveJson(const DetectionSettings &s)
{
    return "{\"enabled\":" + std::to_string(s.bEnabled) + ",\"auto_clean\":" + std::to_string(s.bAutoClean) +
           ",\"pattern_check\":" + std::to_string(s.bPatternCheck) + ",\"rate_check\":" + std::to_string(s.bRateCheck) +
           ",\"rate_count\":" + std::to_string(s.nRateCount) + ",\"rate_seconds\":" + std::to_string(s.nRateSeconds) +
           ",\"recipient_check\":" + std::to_string(s.bRecipientCheck) +
           ",\"recipient_limit\":" + std::to_string(s.nRecipientLimit) + "}";
}

bool SetByPolicy(const StoredValue &value)
{
    return value.source != PolicySource::None;
}

// Where an administrator fixed it, for the messages.
std::string PolicyPlace(const SettingName &setting, const StoredValue &value)
{
    return std::string(value.source == PolicySource::Machine ? "HKLM" : "HKCU") + "\\Software\\Policies\\Ravelgate\\" +
           setting.pszKey;
}

// "stored" is what the store supplied and "value" is what the meaning is taken from. For an absent
// rate, "stored" is null, "default" is true and "value" is 66306 (0x10302). "policy" is present in
// every object, as null when there is none; "ignored" appears only for a value of another type.
std::string SettingJson(const SettingName &setting, const StoredValue &value)
{
    const LONG v = value.bSupplied ? value.v : setting.nDefault;
    ravelbase::JsonObjectWriter json;
    json.Text("name", setting.pszName)
        .Text("key", setting.pszKey)
        .Raw("stored", StoredJson(value))
        .Bool("default", !value.bSupplied)
        .Bool("set_by_policy", SetByPolicy(value));
    if (SetByPolicy(value))
        json.Text("policy", PolicySourceName(value.source));
    else
        json.Null("policy");
    json.Number("value", v).Text("meaning", SettingMeaning(setting, v));
    if (value.bPresent && !value.bSupplied)
        json.Text("ignored", value.other);
    return json.Close();
}

std::string SettingText(const SettingName &setting, const StoredValue &value)
{
    // Bit fields read best in hex; the decimal beside it is what "raw get"
    // prints and "raw set" takes.
    char szRaw[64];
    const LONG v = value.bSupplied ? value.v : setting.nDefault;
    // Policy is tested first because a value fixed by policy can be supplied as well, and would
    // otherwise be labelled "stored".
    if (SetByPolicy(value))
        std::snprintf(szRaw, sizeof(szRaw), "policy 0x%08lX (%ld)", static_cast<unsigned long>(v),
                      static_cast<long>(v));
    else if (value.bSupplied)
        std::snprintf(szRaw, sizeof(szRaw), "stored 0x%08lX (%ld)", static_cast<unsigned long>(v),
                      static_cast<long>(v));
    else
        std::snprintf(szRaw, sizeof(szRaw), "absent, default 0x%08lX (%ld)", static_cast<unsigned long>(v),
                      static_cast<long>(v));
    char szLine[128];
    std::snprintf(szLine, sizeof(szLine), "%-15s %-16s %-34s ", setting.pszName, setting.pszKey, szRaw);
    // The meaning is appended to a std::string, outside the fixed buffer, so its length is not cut
    // to the 128 characters of szLine.
    std::string line = std::string(szLine) + SettingMeaning(setting, v);
    if (value.bPresent && !value.bSupplied)
        line += " (stored: " + value.other + ")";
    if (SetByPolicy(value))
        line += " [set by " + std::string(PolicySourceName(value.source)) + "]";
    return line;
}

// A missing registration only adds a warning. Open is still tried, and its result alone decides
// what the caller gets.
bool OpenStore(SettingsStoreSession &store, ravelbase::Failure *pFailure)
{
    if (!SettingsStoreRegistered())
        Warn(kNoStore);
    return store.Open(pFailure);
}

} // namespace

// Lists all five values and then what they add up to. It succeeds without a store as well, unlike
// RunGet and RunSet, because the defaults are a useful answer in themselves.
int RunSettings(const CommandLine &line)
{
    if (!line.words.empty())
        return Fail(2, line.usage);
    // Without a store the module runs on its defaults: those are shown.
    SettingsStoreSession store;
    ravelbase::Failure failure;
    const bool bStore = OpenStore(store, &failure);
    if (!bStore)
        Warn(failure.text + "; showing the defaults the module then uses");
    StoredValue values[kSettingCount];
    // bStore in the condition keeps Read away from a store that was never created. The values then
    // stay empty, and the output shows each as absent with its default.
    for (int i = 0; i < kSettingCount && bStore; ++i)
        values[i] = store.Read(kSettingNames[i].pszKey);
    // What the module itself makes of them (the feature switched off reads
    // no other value).
    DetectionSettings effective;
    // Read separately from the values above, so the two can differ: with the feature off, the list
    // still shows a stored rate that is not in use.
    ReadDetectionSettings(&effective);
    if (line.bJson) {
        std::string json = std::string("{\"store\":") + (bStore ? "true" : "false") + ",\"settings\":[";
        for (int i = 0; i < kSettingCount; ++i)
            json += (i ? "," : "") + SettingJson(kSettingNames[i], values[i]);
        Out(json + "],\"effective\":" + EffectiveJson(effective) + "}");
        return 0;
    }
    for (int i = 0; i < kSettingCount; ++i)
        Out(SettingText(kSettingNames[i], values[i]));
    if (!effective.bEnabled)
        Out("The feature is off: the module reads no other value and lets every e-mail go.");
    return 0;
}

int RunGet(const CommandLine &line)
{
    // Exit code 2 stands for a command line that cannot be carried out as typed, 1 for a store
    // that failed or refused. RunSet keeps to the same split.
    if (line.words.size() != 1)
        return Fail(2, line.usage + "   (NAME: " + KnownSettingNames() + ")");
    const SettingName *pSetting = FindSetting(line.words[0]);
    if (!pSetting)
        return Fail(2, "unknown setting '" + line.words[0] + "'; known: " + KnownSettingNames());
    SettingsStoreSession store;
    ravelbase::Failure failure;
    if (!OpenStore(store, &failure))
        return Fail(1, failure.text);
    const StoredValue value = store.Read(pSetting->pszKey);
    Out(line.bJson ? SettingJson(*pSetting, value) : SettingText(*pSetting, value));
    return 0;
}

namespace {

// Automatic handling switched on or off here is the person's choice, as the
// alert's tick is: the administrator's log hears of it. Other bits of the
// value belong to the suite and write nothing.
void WriteAutomaticHandlingEvent(const SettingName &setting, const StoredValue &before, LONG vAfter)
{
    // The key decides, not the name typed, so the event is written whichever of the two forms
    // FindSetting matched.
    if (lstrcmpA(setting.pszKey, RAVELGATE_KEY_AUTOCLEAN) != 0)
        return;
    // A value of another type leaves before.v at 0, so it counts as off, just as an absent one
    // does.
    const bool bWasOn = before.bPresent && (before.v & RAVELGATE_AUTOCLEAN_BIT);
    const bool bOn = (vAfter & RAVELGATE_AUTOCLEAN_BIT) != 0;
    // Only a real change is logged: "set auto-clean on" when it is on already writes no event.
    if (bWasOn == bOn)
        return;
    // Held in a local so that the pointer from c_str() stays valid while WriteEvent runs.
    const std::string by = RunBy("set auto-clean");
    ravelgate::WriteEvent(ravelgate::EventAutomaticHandling, {bOn ? "on" : "off", by.c_str()});
}

} // namespace

// The steps depend on their order: the current value is needed for the policy check, for the bits
// EncodeSetting keeps, for the "old" field and for the event. Nothing is written until both the
// policy check and the encoding have passed.
int RunSet(const CommandLine &line)
{
    if (line.words.size() != 2)
        return Fail(2, line.usage + "   e.g. set max-recipients 50, set rate 5/10s, "
                                    "set rate off, set pattern on, set enable off, set auto-clean on");
    const SettingName *pSetting = FindSetting(line.words[0]);
    if (!pSetting)
        return Fail(2, "unknown setting '" + line.words[0] + "'; known: " + KnownSettingNames());
    SettingsStoreSession store;
    ravelbase::Failure failure;
    if (!OpenStore(store, &failure))
        return Fail(1, failure.text);
    const StoredValue current = store.Read(pSetting->pszKey);
    // Refused before the words are even encoded, so the message can name the policy's place and
    // value. Write still handles a policy refusal from the store itself.
    if (SetByPolicy(current))
        return Fail(1, std::string(pSetting->pszName) + " is set by " + PolicySourceName(current.source) + " (" +
                           PolicyPlace(*pSetting, current) + " = " + std::to_string(current.v) +
                           "); only an administrator changes it there. Nothing was changed");
    LONG v = 0;
    if (!EncodeSetting(*pSetting, line.words[1], current, &v, &failure))
        return Fail(2, failure.text + "; nothing was written");
    if (!store.Write(pSetting->pszKey, v, &failure))
        return Fail(1, failure.text);
    // Comes after a successful Write, so the log does not report a change that failed.
    WriteAutomaticHandlingEvent(*pSetting, current, v);
    // The line shown is made from the number just written, without a second read. The source stays
    // None, which fits because a policy value was turned away above.
    StoredValue written;
    written.bSupplied = written.bPresent = true;
    written.v = v;
    if (line.bJson)
        Out("{\"name\":" + JsonQuotedAnsi(pSetting->pszName) + ",\"key\":" + JsonQuotedAnsi(pSetting->pszKey) +
            ",\"old\":" + StoredJson(current) + ",\"new\":" + std::to_string(v) +
            ",\"meaning\":" + JsonQuotedAnsi(SettingMeaning(*pSetting, v)) + "}");
    else
        Out(SettingText(*pSetting, written));
    return 0;
}

// raw: the store's storage itself, value by value.

namespace {

// A 32-bit number: signed decimal, or up to 0xFFFFFFFF in hex.
bool ParseNumber(const char *pszText, LONG *pValue)
{
    // strtoll would report no error for an empty text and leave pEnd on the terminator, so it
    // would pass as 0.
    if (!*pszText)
        return false;
    char *pEnd = nullptr;
    // strtoll sets errno when out of range but does not clear it on success, so an old error would
    // look like a new one.
    errno = 0;
    // Decimal unless marked as hex: a leading zero is no octal marker here.
    const char *pszDigits = pszText[0] == '-' || pszText[0] == '+' ? pszText + 1 : pszText;
    // "010" is therefore ten, and "0x10" or "-0x10" is read in base 16.
    const int nBase = pszDigits[0] == '0' && (pszDigits[1] == 'x' || pszDigits[1] == 'X') ? 16 : 10;
    const long long v = std::strtoll(pszText, &pEnd, nBase);
    // pEnd must have reached the end, which rejects "12x" and a lone "-". The range joins the
    // signed and unsigned 32-bit numbers, so 4294967295, 0xFFFFFFFF and -1 all end up stored as
    // -1.
    if (errno != 0 || *pEnd != '\0' || v < -2147483648LL || v > 0xFFFFFFFFLL)
        return false;
    *pValue = static_cast<LONG>(static_cast<unsigned long>(v & 0xFFFFFFFFLL));
    return true;
}

// Numbers come back as signed decimal even if they were entered in hex. Whatever is not VT_I4 is
// treated as text.
std::string Render(const settings::Value &value)
{
    if (value.vt == VT_I4)
        return std::to_string(value.lVal);
    return ravelbase::AnsiFromWide(value.text);
}

// Numbers stay unquoted and texts are quoted, so a stored 5 and a stored "5" can be told apart.
std::string RenderJson(const settings::Value &value)
{
    if (value.vt == VT_I4)
        return std::to_string(value.lVal);
    return JsonQuotedAnsi(ravelbase::AnsiFromWide(value.text));
}

// As the settings command line printed: the text as it is, LF ends.
void RawLine(const std::string &text)
{
    // The text is passed as an argument, not as the format, because a stored value may contain
    // percent signs.
    std::printf("%s\n", text.c_str());
}

int RawUsage(const CommandLine &line)
{
    // Goes to stderr, so a script reading the output of a raw command gets nothing it could
    // mistake for a value.
    std::fprintf(stderr, "%s\n", line.usage.c_str());
    return 2;
}

// Turns a status into a message and exit code 1. The last line takes every status not named above
// it, so a new one would be reported as a registry refusal until it gets its own branch.
int RawFail(LONG nStatus, const std::string &key)
{
    if (nStatus == settings::StatusMissing)
        return Fail(1, "no value named " + key);
    if (nStatus == settings::StatusBadKey)
        return Fail(1, "a key needs a name");
    if (nStatus == settings::StatusUnsupportedType)
        return Fail(1, key + " is neither a number nor a text");
    if (nStatus == settings::StatusSetByPolicy)
        return Fail(1, key + " is set by policy (Software\\Policies\\Ravelgate); nothing was changed");
    return Fail(1, "the registry refused access to " + key);
}

} // namespace

int RunRaw(const CommandLine &line)
{
    // The storage itself, with or without a registered store (the values
    // wait there for one), and the old command line's messages.
    const std::vector<std::string> &w = line.words;
    // Each command is matched by its word together with the exact number of words. Anything else,
    // such as "get" with two keys, falls through to the usage at the end.
    if (w.empty())
        return RawUsage(line);
    const std::string &command = w[0];
    if (command == "set" && w.size() == 3) {
        settings::Value value;
        // Only numbers can be written here, under whatever key is given. EncodeSetting has no part
        // in it, so the packed form must be typed: 68101 (0x10A05) for what "set rate 5/10s"
        // stores.
        value.vt = VT_I4;
        if (!ParseNumber(w[2].c_str(), &value.lVal))
            return Fail(2, "not a 32-bit number: " + w[2]);
        const LONG nStatus = settings::WriteValue(ravelbase::WideFromAnsi(w[1]).c_str(), value);
        if (nStatus != settings::StatusOk)
            return RawFail(nStatus, w[1]);
        if (line.bJson)
            RawLine("{\"key\":" + JsonQuotedAnsi(w[1]) + ",\"value\":" + std::to_string(value.lVal) + "}");
        return 0;
    }
    if (command == "get" && w.size() == 2) {
        settings::Value value;
        const LONG nStatus = settings::ReadValue(ravelbase::WideFromAnsi(w[1]).c_str(), &value);
        if (nStatus != settings::StatusOk)
            return RawFail(nStatus, w[1]);
        // Without JSON the bare value is printed, with no key in front, so it can be taken over
        // directly.
        RawLine(line.bJson ? "{\"key\":" + JsonQuotedAnsi(w[1]) + ",\"value\":" + RenderJson(value) + "}"
                           : Render(value));
        return 0;
    }
    if (command == "unset" && w.size() == 2) {
        // Removing a key that is not there is a failure if the status says so: RawFail then
        // reports "no value named" and the exit code is 1.
        const LONG nStatus = settings::DeleteValue(ravelbase::WideFromAnsi(w[1]).c_str());
        if (nStatus != settings::StatusOk)
            return RawFail(nStatus, w[1]);
        if (line.bJson)
            RawLine("{\"key\":" + JsonQuotedAnsi(w[1]) + ",\"removed\":true}");
        return 0;
    }
    if (command == "list" && w.size() == 1) {
        std::vector<settings::NamedValue> values;
        const LONG nStatus = settings::ListValues(&values);
        // No single key is involved, so "the settings" fills its place in the message.
        if (nStatus != settings::StatusOk)
            return RawFail(nStatus, "the settings");
        // Handled before the empty check: a JSON reader gets {"values":[]} for an empty list and
        // not a sentence.
        if (line.bJson) {
            std::string json = "{\"values\":[";
            for (size_t i = 0; i < values.size(); ++i)
                json += std::string(i ? "," : "") +
                        "{\"key\":" + JsonQuotedAnsi(ravelbase::AnsiFromWide(values[i].name)) +
                        ",\"value\":" + RenderJson(values[i].value) + "}";
            RawLine(json + "]}");
            return 0;
        }
        if (values.empty()) {
            // An empty list reads as a failure; what the module makes of it is said.
            ravelgate::ScopedRegistryKey key;
            // Both cases list nothing but differ in what comes next, so the key is opened just to
            // see whether it exists. Any failure to open it is reported as "does not exist yet".
            const bool bKey = RegOpenKeyExW(HKEY_CURRENT_USER, settings::kSettingsKeyPath, 0, KEY_QUERY_VALUE,
                                            key.Receive()) == ERROR_SUCCESS;
            RawLine(bKey ? "No values are stored: HKCU\\Software\\Ravelgate\\Settings is there but empty, so the "
                           "module uses its defaults for each (and the store writes none, the key being the user's)."
                         : "No values are stored: HKCU\\Software\\Ravelgate\\Settings does not exist yet; the "
                           "store writes the product's values the first time it is used.");
            return 0;
        }
        // One KEY=VALUE line each, in the order ListValues returned them.
        for (const settings::NamedValue &entry : values)
            RawLine(ravelbase::AnsiFromWide(entry.name) + "=" + Render(entry.value));
        return 0;
    }
    return RawUsage(line);
}

} // namespace ravelctl
