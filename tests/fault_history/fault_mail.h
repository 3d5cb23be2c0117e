// The e-mails the fault tests send. Every e-mail is named by its writer and
// its number; its time carries both, so a slot of the history can be traced
// back to the one e-mail it must hold in full.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "detection/history_region.h"

constexpr INT32 FaultMailTimeBase = 2000000;
constexpr int FaultMailsPerWriter = 1000;

struct FaultMailId
{
    int nWriter;
    int nMail;
};

inline INT32 FaultMailTime(int nWriter, int nMail)
{
    return FaultMailTimeBase + nWriter * FaultMailsPerWriter + nMail;
}

// Subjects of different lengths, so a slot left half written shows.
inline std::string FaultMailSubject(int nWriter, int nMail)
{
    return "Writer " + std::to_string(nWriter) + " mail " + std::to_string(nMail) + " " +
           std::string(static_cast<size_t>((nMail * 37 + nWriter * 11) % 300),
                       static_cast<char>('a' + (nMail + nWriter) % 26));
}

inline std::string FaultMailBody(int nWriter, int nMail)
{
    return "Body of mail " + std::to_string(nMail) + " from writer " + std::to_string(nWriter) +
           std::string(static_cast<size_t>(nMail % 50), '.');
}

// Checks that the slot holds one whole e-mail of the fault tests: its time
// names the e-mail, and subject, length, terminator, zero padding and body
// checksum all belong to that e-mail. On failure *pWhy says what is wrong.
bool FaultSlotIsWhole(const ravelgate::HistorySlot &slot, FaultMailId *pId, std::string *pWhy);

// Checks the parts of the history that do not depend on who wrote it:
// the count within 0 to 20, the reserved header bytes zero, every unused
// slot zero and every used slot whole. The ids of the used slots, oldest
// first, go to pIds.
bool FaultHistoryIsSound(const ravelgate::HistoryHeader *pHeader, const ravelgate::HistorySlot *pSlots,
                         std::vector<FaultMailId> *pIds, std::string *pWhy);
