// The work that no implementation can avoid for one e-mail, done as
// directly as Win32 and COM allow: one CoInitialize/CoUninitialize pair,
// one settings store created and its five keys read, three waits and
// releases of the stats mutex, and one history slot written into a mapped
// region of the history's size. The verdict call is measured against it.
#pragma once

#include <windows.h>

#include <vector>

#include "support/unique_resource.h"

namespace bench {

class FloorWork
{
public:
    FloorWork() = default;
    FloorWork(const FloorWork &) = delete;
    FloorWork &operator=(const FloorWork &) = delete;

    // Opens the stats mutex by name and maps a private region of the
    // history's size; false when either fails.
    bool Open();

    // One e-mail's floor. Returns the number of keys the store supplied as
    // VT_I4 (5 when the bench's values are set), or -1 when COM or the
    // store could not be reached.
    int Run();

    // The store part alone, for the cost breakdown: keys supplied, or -1.
    int ReadFiveKeys();

private:

    ravelgate::ScopedHandle m_hStatsMutex;
    ravelgate::ScopedHandle m_hRegion;
    ravelgate::ScopedMappedView m_view;
    std::vector<BYTE> m_slot;
};

} // namespace bench
