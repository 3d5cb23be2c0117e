/*
 * Writes a whole scene in one hold of the stats mutex, so another process that takes the mutex
 * sees either the old history or the finished new one.
 */
#include "common/history_scene.h"

#include <cstring>

using namespace ravelgate;

bool StoreMails(SendHistory *pHistory, const std::vector<StoredMail> &mails)
{
    if (pHistory->StatsMutex().Wait(INFINITE) != 1)
        return false;
    // The zeroes also terminate each shorter subject, since the copy below brings no terminator.
    std::memset(pHistory->Header(), 0, kHistoryRegionSize);
    for (size_t i = 0; i < mails.size(); ++i) {
        HistorySlot &slot = pHistory->Slots()[i];
        std::memcpy(slot.szSubject, mails[i].subject.data(), mails[i].subject.size());
        slot.nSubjectLen = static_cast<UINT32>(mails[i].subject.size());
        slot.dwBodyCrc = mails[i].dwBodyCrc;
        slot.tSent = mails[i].tSent;
    }
    pHistory->Header()->nCount = static_cast<INT32>(mails.size());
    pHistory->StatsMutex().Release();
    return true;
}
