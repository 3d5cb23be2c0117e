#include "module_view.h"

#include <vector>

using namespace ravelgate;

namespace {

bool Readable(const MEMORY_BASIC_INFORMATION &info)
{
    return info.State == MEM_COMMIT && !(info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) &&
           (info.Protect &
            (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE));
}

} // namespace

const BYTE *FindModuleView(HistoryObserver &history)
{
    const BYTE *pOurs = reinterpret_cast<const BYTE *>(history.Header());
    std::vector<const BYTE *> candidates;
    MEMORY_BASIC_INFORMATION info = {};
    for (const BYTE *p = reinterpret_cast<const BYTE *>(0x10000); VirtualQuery(p, &info, sizeof(info)) == sizeof(info);
         p = static_cast<const BYTE *>(info.BaseAddress) + info.RegionSize) {
        if (info.Type == MEM_MAPPED && info.BaseAddress == info.AllocationBase && Readable(info) &&
            info.AllocationBase != pOurs && info.RegionSize >= sizeof(HistoryHeader))
            candidates.push_back(static_cast<const BYTE *>(info.BaseAddress));
        if (static_cast<const BYTE *>(info.BaseAddress) + info.RegionSize <= p)
            break;
    }
    const BYTE *pFound = nullptr;
    if (!history.Lock(30000, nullptr))
        return nullptr;
    for (const BYTE *pCandidate : candidates) {
        bool bAliased = true;
        for (INT32 nMark : {7, 13}) {
            history.Header()->nCount = nMark;
            if (*reinterpret_cast<const volatile INT32 *>(pCandidate) != nMark)
                bAliased = false;
        }
        if (bAliased) {
            pFound = pCandidate;
            break;
        }
    }
    history.Header()->nCount = 0;
    history.Unlock();
    return pFound;
}
