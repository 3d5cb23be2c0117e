// Shared memory between the kill test's controller and its writer
// processes. A writer says when it owns the stats mutex and, while it still
// owns it after recording, takes the next number of the global record
// order; so the controller knows which e-mails were recorded, in which
// order, and whether a process it killed died holding the mutex.
#pragma once

#include <windows.h>

constexpr int BoardWriters = 16;
constexpr int BoardMails = 500;

struct WriterBoard
{
    volatile LONG nInLock;   // 1 from owning the stats mutex until just before releasing it
    volatile LONG nInWrite;  // 1 once stopped inside the slot write (LockProbeOptions::bHangInWrite)
    volatile LONG nCurrent;  // e-mail now in the verdict call, -1 before the first
    volatile LONG nReturned; // verdict calls that returned
    volatile LONG nBadVerdicts;
    volatile LONG nLastBadVerdict;
    volatile LONG nLingerMicros;     // time to stay inside each locked section, 0 none
    volatile LONG order[BoardMails]; // global record order of each e-mail, -1 while unknown
};

struct KillBoard
{
    volatile LONG nNextOrder;
    volatile LONG nAbandonedSeen;                 // waits of writers that found the mutex abandoned
    volatile LONG nHalfDoneSeen;                  // ... and a change to the history left half done
    volatile LONG log[BoardWriters * BoardMails]; // e-mail by record order: writer * 1000 + mail, -1 unset
    WriterBoard writers[BoardWriters];
};
