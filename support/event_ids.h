// The events of the "Ravelgate" source in the Application log: each id with
// its level and the number of texts it carries. The message table
// (resources/events/ravelgate_events.mc) holds the words, one %n per text.
#pragma once

#include <windows.h>

namespace ravelgate {

enum EventId : DWORD
{
    // Written by the module where it decides.
    EventEmailStopped = 1000,
    EventEmailReported = 1001,
    EventAlertAnswered = 1002,
    EventAlertNotShown = 1003,
    EventAutomaticHandling = 1004,
    EventHistorySpoiled = 1005,
    EventHistoryReset = 1006,
    EventComponentFault = 1007,
    // Written by the proxy (and by ravelctl for a release it performs).
    EventProxyStarted = 2000,
    EventProxyStopped = 2001,
    EventProxyRefused = 2002,
    EventQuarantineReleased = 2003,
    EventUpstreamUnreachable = 2004
};

struct EventKind
{
    EventId dwId;
    WORD wType; // EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE
    WORD nInserts;
};

// Stops are warnings, what failed is an error, the rest is information.
constexpr EventKind kEventKinds[] = {
    {EventEmailStopped, EVENTLOG_WARNING_TYPE, 6},           // test, numbers, recipients, program, by, subject
    {EventEmailReported, EVENTLOG_INFORMATION_TYPE, 5},      // test, numbers, recipients, program, subject
    {EventAlertAnswered, EVENTLOG_INFORMATION_TYPE, 5},      // answer, test, recipients, program, subject
    {EventAlertNotShown, EVENTLOG_ERROR_TYPE, 6},            // test, numbers, recipients, program, why, subject
    {EventAutomaticHandling, EVENTLOG_INFORMATION_TYPE, 2},  // on or off, by whom
    {EventHistorySpoiled, EVENTLOG_ERROR_TYPE, 2},           // count found, process
    {EventHistoryReset, EVENTLOG_INFORMATION_TYPE, 2},       // e-mails dropped, by whom
    {EventComponentFault, EVENTLOG_ERROR_TYPE, 3},           // exception code, verdict, process
    {EventProxyStarted, EVENTLOG_INFORMATION_TYPE, 2},       // listening on, upstream
    {EventProxyStopped, EVENTLOG_INFORMATION_TYPE, 1},       // listening on
    {EventProxyRefused, EVENTLOG_WARNING_TYPE, 4},           // reply, client, recipients, kept as
    {EventQuarantineReleased, EVENTLOG_INFORMATION_TYPE, 4}, // ID, recipients, by whom, subject
    {EventUpstreamUnreachable, EVENTLOG_ERROR_TYPE, 3},      // seconds, upstream, last reply
};

// The kind of an id, null for an id that is not in the table.
inline const EventKind *FindEventKind(DWORD dwId)
{
    for (const EventKind &kind : kEventKinds)
        if (kind.dwId == dwId)
            return &kind;
    return nullptr;
}

// The source's name, under HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application.
constexpr wchar_t kEventSourceName[] = L"Ravelgate";
// The library that holds the message table, beside Tolvaran.dll.
constexpr char kEventLibraryName[] = "RavelEvents.dll";

} // namespace ravelgate
