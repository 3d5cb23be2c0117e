// Writes the events of the "Ravelgate" source (support/event_ids.h) where a
// decision is made. Never on the path of an e-mail that nothing happened to,
// and never with a say in a decision: a write that fails is ignored.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "support/event_ids.h"

namespace ravelgate {

// Writes event dwId with its texts (in the ANSI code page unless nCodePage
// says otherwise), unless policy Events\Enabled is 0 at this moment. An id
// given another number of texts than its kind carries is not written.
// True when ReportEvent took the event.
bool WriteEvent(EventId dwId, std::initializer_list<const char *> inserts, UINT nCodePage = CP_ACP);

// True when policy Events\IncludeSubject is 1: only then may an e-mail's
// subject go into its events (they are collected centrally).
bool EventSubjectAllowed();

// The subject insert: the subject when the policy allows it, else a note
// that it is left out. pszSubject may be null.
const char *EventSubjectText(const char *pszSubject);

// "the program NAME (process PID)": who wrote an event that names no e-mail.
void DescribeEventWriter(char *pszText, size_t cchText);

} // namespace ravelgate
