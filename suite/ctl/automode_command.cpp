// automode: whether the one-time question was answered, read from its
// protected record; "automode clear" asks it again after the next alert.
#include "suite/ctl/ctl_command.h"

#include "alerting/auto_mode.h"
#include "support/protected_registry.h"
#include "support/unique_resource.h"

#include "suite/base/json_writer.h"

#include <ravelgate/ravelgate.h>

using namespace ravelgate;

namespace ravelctl {

namespace {

enum class RecordState
{
    Absent,   // never answered (or cleared)
    Answered, // present, its digest sound, value 1
    Other,    // present and sound, but not the value the module writes
    Tampered  // present, but the record does not check out
};

// These words are the "state" and "was" values of the JSON output, so scripts depend on them.
// Absent takes the default branch.
const char *StateWord(RecordState state)
{
    switch (state) {
    case RecordState::Answered:
        return "answered";
    case RecordState::Other:
        return "unexpected";
    case RecordState::Tampered:
        return "tampered";
    default:
        return "absent";
    }
}

RecordState ReadRecord(DWORD *pdwValue)
{
    // Present at all? The protected read alone cannot tell a missing value
    // from one that fails its check.
    ravelgate::ScopedRegistryKey key;
    // Any failure to open the key counts as Absent, not only a missing key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return RecordState::Absent;
    // With every output pointer null this asks only whether the value exists; no data is fetched.
    const LONG nQuery = RegQueryValueExA(key.Get(), kAutoModeValueName, nullptr, nullptr, nullptr, nullptr);
    key.Reset();
    if (nQuery != ERROR_SUCCESS)
        return RecordState::Absent;

    DWORD dwValue = 0;
    DWORD dwType = 0;
    DWORD cbValue = sizeof(dwValue);
    // The value was found just above, so an error here is taken as a failed check. *pdwValue is
    // then left alone and the caller's 0 stands.
    const DWORD nResult = ReadRegistryValue(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, kAutoModeValueName, &dwType,
                                            reinterpret_cast<BYTE *>(&dwValue), &cbValue, kRegistryFlagProtected);
    if (nResult != ERROR_SUCCESS)
        return RecordState::Tampered;
    *pdwValue = dwValue;
    // A stored 1 gives Answered; a stored 0 or 5 passes the check but gives Other, with the number
    // handed back for the report.
    return dwValue == 1 ? RecordState::Answered : RecordState::Other;
}

std::string StateText(RecordState state, DWORD dwValue)
{
    switch (state) {
    case RecordState::Answered:
        return "answered: the question is not asked again (the answer itself is the auto-clean setting; "
               "'ravelctl get auto-clean')";
    case RecordState::Other:
        return "present and sound, but holding " + std::to_string(dwValue) +
               " where the module writes 1: the question is asked after the next alert";
    case RecordState::Tampered:
        return "tampered: the record does not check out, so the module counts it as unanswered and asks "
               "after the next alert";
    default:
        return "not answered: the question is asked after the next alert";
    }
}

} // namespace

int RunAutoMode(const CommandLine &line)
{
    // Only an empty word list or the single word "clear" is accepted; "clear now" or "Clear" is a
    // usage error.
    const bool bClear = line.words.size() == 1 && line.words[0] == "clear";
    if (!line.words.empty() && !bClear)
        return Fail(2, line.usage);
    DWORD dwValue = 0;
    // Read before the two paths part, because clearing also needs the earlier state: to know
    // whether there is anything to delete, and to report what was there.
    const RecordState state = ReadRecord(&dwValue);
    if (!bClear) {
        // "value" is a number only if the record passed its check; Absent and Tampered give null.
        // A stored 5 comes out as state "unexpected", value 5 and module_asks true.
        if (line.bJson)
            Out(ravelbase::JsonObjectWriter()
                    .Text("state", StateWord(state))
                    .Raw("value", state == RecordState::Answered || state == RecordState::Other
                                      ? std::to_string(dwValue)
                                      : "null")
                    .Bool("module_asks", state != RecordState::Answered)
                    .Close());
        else
            Out("automatic-mode question: " + StateText(state, dwValue));
        // Showing the state succeeds whatever the state is, so a script has to read "state" rather
        // than the exit code to notice a tampered record.
        return 0;
    }
    // An absent record skips the registry write, so clearing twice succeeds even without the
    // rights to change the key. A tampered or unexpected record is deleted like an answered one.
    if (state != RecordState::Absent) {
        // Opened anew with KEY_SET_VALUE only on this path, so that merely showing the state needs
        // no more than read access.
        ravelgate::ScopedRegistryKey key;
        LONG nResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, KEY_SET_VALUE, key.Receive());
        if (nResult == ERROR_SUCCESS)
            nResult = RegDeleteValueA(key.Get(), kAutoModeValueName);
        if (nResult != ERROR_SUCCESS)
            return Fail(1, "the record cannot be removed (error " + std::to_string(nResult) +
                               "); removing it needs the rights to change HKEY_LOCAL_MACHINE");
    }
    // "cleared" is true even when nothing was stored; "was" tells the two cases apart.
    if (line.bJson)
        Out(ravelbase::JsonObjectWriter().Bool("cleared", true).Text("was", StateWord(state)).Close());
    else
        Out(state == RecordState::Absent ? "The question was not answered; nothing to clear."
                                         : "Cleared: the question is asked again after the next alert.");
    return 0;
}

} // namespace ravelctl
