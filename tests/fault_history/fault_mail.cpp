/*
 * Checks a recorded history against e-mails that can be generated again from their writer and
 * number. FaultSlotIsWhole decodes the slot's time into those two, rebuilds subject and body and
 * compares them with the slot. FaultHistoryIsSound checks the count first, then applies that to
 * each used slot and requires zeros elsewhere.
 */
#include "fault_mail.h"

#include <cstring>
#include <vector>

#include "detection/send_history.h"

using namespace ravelgate;

namespace {

bool Zero(const void *p, size_t cb)
{
    const BYTE *pb = static_cast<const BYTE *>(p);
    for (size_t i = 0; i < cb; ++i)
        if (pb[i])
            return false;
    return true;
}

} // namespace

bool FaultSlotIsWhole(const HistorySlot &slot, FaultMailId *pId, std::string *pWhy)
{
    // Reverses FaultMailTime: 2003017 leaves 3017, which is writer 3, mail 17.
    const INT32 nStamp = slot.tSent - FaultMailTimeBase;
    if (slot.tSent < FaultMailTimeBase || nStamp / FaultMailsPerWriter > 100) {
        *pWhy = "time " + std::to_string(slot.tSent) + " names no e-mail that was sent";
        return false;
    }
    pId->nWriter = nStamp / FaultMailsPerWriter;
    pId->nMail = nStamp % FaultMailsPerWriter;
    const std::string name = "writer " + std::to_string(pId->nWriter) + " mail " + std::to_string(pId->nMail);
    const std::string subject = FaultMailSubject(pId->nWriter, pId->nMail);
    const std::string body = FaultMailBody(pId->nWriter, pId->nMail);
    // Compared before the text, so a wrong length is reported as such and the stored length never
    // sets how much is read.
    if (slot.nSubjectLen != subject.size()) {
        *pWhy =
            name + ": subject length " + std::to_string(slot.nSubjectLen) + ", sent " + std::to_string(subject.size());
        return false;
    }
    if (std::memcmp(slot.szSubject, subject.data(), subject.size()) != 0) {
        *pWhy = name + ": subject differs from the one sent";
        return false;
    }
    // Starts at the terminator, so a missing one fails here along with remains of a longer earlier
    // subject.
    if (!Zero(slot.szSubject + subject.size(), kHistorySubjectSize - subject.size())) {
        *pWhy = name + ": bytes behind the subject are not zero";
        return false;
    }
    // The slot holds no body, only its checksum, so the body is rebuilt to compute the expected
    // value.
    const UINT32 dwCrc = SendHistory::BodyChecksum(body.data(), static_cast<UINT32>(body.size()));
    if (slot.dwBodyCrc != dwCrc) {
        *pWhy = name + ": body checksum matches no body that was sent";
        return false;
    }
    return true;
}

bool FaultHistoryIsSound(const HistoryHeader *pHeader, const HistorySlot *pSlots, std::vector<FaultMailId> *pIds,
                         std::string *pWhy)
{
    pIds->clear();
    const INT32 nCount = pHeader->nCount;
    // Has to come before the loop, which uses the count as its bound.
    if (nCount < 0 || nCount > kHistoryCapacity) {
        *pWhy = "count " + std::to_string(nCount);
        return false;
    }
    if (!Zero(pHeader->reserved, sizeof(pHeader->reserved))) {
        *pWhy = "reserved header bytes written";
        return false;
    }
    for (int i = 0; i < nCount; ++i) {
        FaultMailId id = {};
        std::string why;
        if (!FaultSlotIsWhole(pSlots[i], &id, &why)) {
            *pWhy = "slot " + std::to_string(i) + " of " + std::to_string(nCount) + ": " + why;
            return false;
        }
        // After a failure, pIds still holds the slots that passed before the bad one.
        pIds->push_back(id);
    }
    // A count of 3 leaves kHistoryCapacity - 3 slots to check; a full history leaves zero bytes,
    // so nothing is read past the end.
    if (!Zero(&pSlots[nCount], (kHistoryCapacity - nCount) * sizeof(HistorySlot))) {
        *pWhy = "unused slots behind count " + std::to_string(nCount) + " are not zero";
        return false;
    }
    return true;
}
