#include "suite/explain/shared_history_copy.h"

#include "detection/send_history.h"

#include <cstring>

using namespace ravelgate;

namespace ravelexplain {

namespace {

// The module's own names: this is the history every host shares.
SendHistory &ModuleRegion()
{
    // Built on the first call and kept until the process ends, so later calls work on the same
    // object.
    static SendHistory history(kHistoryRegionName, kStatsMutexName);
    return history;
}

bool AllZero(const void *p, size_t cb)
{
    const unsigned char *pb = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < cb; ++i)
        if (pb[i])
            return false;
    return true;
}

// The stats mutex is held only for a copy or a clear: still held after the
// wait, it belongs to a process that does not let go.
const char kMutexBusy[] = "the stats mutex could not be had in time: another process holds it";

} // namespace

bool CopySharedHistory(HistoryImage *pImage, ravelbase::Failure *pFailure)
{
    SendHistory &history = ModuleRegion();
    if (!history.OpenRegion()) {
        const DWORD dwError = GetLastError();
        return ravelbase::Fail(pFailure, "the shared history cannot be opened (error " + std::to_string(dwError) + ")",
                               dwError);
    }
    if (!history.Snapshot(pImage))
        return ravelbase::Fail(pFailure, kMutexBusy);
    return true;
}

std::vector<std::string> SpoiledParts(const HistoryImage &image)
{
    std::vector<std::string> parts;
    // The count decides which slots are in use, so with an impossible one the slots cannot be
    // judged and the check ends here.
    const INT32 nCount = image.header.nCount;
    if (nCount < 0 || nCount > kHistoryCapacity) {
        parts.push_back("impossible count " + std::to_string(nCount) + " (0 to 20)");
        return parts;
    }
    for (int i = 0; i < kHistoryCapacity; ++i) {
        const HistorySlot &slot = image.slots[i];
        const std::string where = "slot " + std::to_string(i);
        // With a count of 3, slots 0 to 2 are checked as entries and those from slot 3 on must be
        // zero in each byte.
        if (i >= nCount) {
            if (!AllZero(&slot, sizeof(slot)))
                parts.push_back(where + ": data behind the count");
            continue;
        }
        // The search stops at the end of the field, so a subject without a terminator is not read
        // into the next member.
        const void *pEnd = std::memchr(slot.szSubject, '\0', sizeof(slot.szSubject));
        if (!pEnd) {
            parts.push_back(where + ": subject without its terminator");
            continue;
        }
        // The text may be one byte shorter than its length (a lead byte
        // left out at the cut), never longer, never beyond the field.
        const size_t nText = static_cast<const char *>(pEnd) - slot.szSubject;
        if (slot.nSubjectLen > kHistorySubjectSize - 1 || nText > slot.nSubjectLen)
            parts.push_back(where + ": subject length " + std::to_string(slot.nSubjectLen) + " but " +
                            std::to_string(nText) + " bytes of text");
    }
    return parts;
}

bool EmptySharedHistory(int *pnDropped, ravelbase::Failure *pFailure)
{
    SendHistory &history = ModuleRegion();
    if (!history.OpenRegion()) {
        const DWORD dwError = GetLastError();
        return ravelbase::Fail(pFailure, "the shared history cannot be opened (error " + std::to_string(dwError) + ")",
                               dwError);
    }
    if (!history.Clear(pnDropped))
        return ravelbase::Fail(pFailure, kMutexBusy);
    return true;
}

} // namespace ravelexplain
