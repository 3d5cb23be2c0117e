// The shared history as the benchmark sets it up between measurements:
// copied out and put back whole under the stats mutex, through the
// module's own SendHistory (the same named region the DLL maps).
#pragma once

#include <windows.h>

#include <vector>

namespace ravelgate {
class SendHistory;
}

namespace bench {

class HistoryState
{
public:
    // False when the region cannot be mapped.
    bool Open();

    std::vector<BYTE> Snapshot();
    void Restore(const std::vector<BYTE> &region);
    void Clear();
    INT32 Count();

    // The first nFill e-mails of a region image, the rest of it empty.
    static std::vector<BYTE> Truncated(const std::vector<BYTE> &region, int nFill);

private:
    ravelgate::SendHistory *m_pHistory = nullptr;
};

} // namespace bench
