/*
 * Makes subjects and 20-slot histories in ordinary memory, then copies one over the shared history
 * in a single step. UnlikeHistory and UndecidedHistory both build their entries through Slot, and
 * PutHistory alone touches the shared region. Equal seeds give equal letters, so a timing can be
 * repeated on the same data.
 */
#include "pattern_history.h"

#include <cstring>

#include "detection/history_lock.h"
#include "detection/send_history.h"

using namespace ravelgate;

namespace bench {

namespace {

HistorySlot Slot(const std::string &subject, int i)
{
    HistorySlot slot;
    std::memset(&slot, 0, sizeof(slot));
    // The subject must fit in szSubject; nothing here checks it. The bytes after it stay zero from
    // the memset.
    std::memcpy(slot.szSubject, subject.data(), subject.size());
    slot.nSubjectLen = static_cast<UINT32>(subject.size());
    slot.dwBodyCrc = 0x10000u + static_cast<UINT32>(i);
    slot.tSent = 1000 + i * 100;
    return slot;
}

// A letter that differs from c in every case.
char Other(char c)
{
    return c == 'z' ? 'a' : static_cast<char>(c + 1);
}

} // namespace

std::string RandomLetters(UINT32 nSeed)
{
    std::string text(kHistorySubjectSize - 5, 'a');
    // Shifts and XORs can never leave zero, so a zero seed would yield one repeated letter; it
    // becomes 1.
    UINT32 nState = nSeed ? nSeed : 1;
    for (char &c : text) {
        nState ^= nState << 13;
        nState ^= nState >> 17;
        nState ^= nState << 5;
        c = static_cast<char>('a' + nState % 26);
    }
    return text;
}

std::vector<HistorySlot> UnlikeHistory(UINT32 nSeed)
{
    std::vector<HistorySlot> slots;
    for (int i = 0; i < kHistoryCapacity; ++i)
        slots.push_back(Slot(RandomLetters(nSeed + 7919u * static_cast<UINT32>(i + 1)), i));
    return slots;
}

std::vector<HistorySlot> UndecidedHistory(const std::string &newSubject)
{
    const UINT32 s = static_cast<UINT32>(newSubject.size());
    // 15 % of the length, rounded down: 4095 bytes give 12285 / 20 = 614.
    const UINT32 nAllowed = 3 * s / 20;
    std::vector<HistorySlot> slots;
    for (int i = 0; i < kHistoryCapacity; ++i) {
        // 8 unlike: slots 1, 4, 6, 9, 11, 14, 16 and 19.
        const bool bUnlike = i % 5 == 1 || i % 5 == 4;
        std::string subject = newSubject;
        if (bUnlike) {
            // nAllowed + 1 differences, the last one on the last byte.
            for (UINT32 k = 0; k <= nAllowed; ++k) {
                // Steps back from the end: for 4095 bytes, k = 0 changes byte 4094 and k = 614
                // changes byte 7.
                const UINT32 nAt = s - 1 - (k * (s - 1)) / (nAllowed + 1);
                subject[nAt] = Other(subject[nAt]);
            }
        } else {
            // nAllowed differences, none on the last byte.
            for (UINT32 k = 0; k < nAllowed; ++k) {
                // Steps forward from byte 0; for 4095 bytes the last change is at byte 4087.
                const UINT32 nAt = (k * (s - 1)) / nAllowed;
                subject[nAt] = Other(subject[nAt]);
            }
        }
        slots.push_back(Slot(subject, i));
    }
    return slots;
}

void PutHistory(const std::vector<HistorySlot> &slots)
{
    SendHistory *pHistory = SendHistory::Instance();
    HistoryLock lock(pHistory->StatsMutex());
    std::memset(pHistory->Header(), 0, kHistoryRegionSize);
    std::memcpy(pHistory->Slots(), slots.data(), slots.size() * sizeof(HistorySlot));
    pHistory->Header()->nCount = static_cast<INT32>(slots.size());
}

} // namespace bench
