#include "floor_work.h"

#include <ravelgate/ravelgate.h>

#include <cstring>

#include "detection/history_region.h"
#include "support/com_ptr.h"

using ravelgate::ComPtr;
using ravelgate::ScopedBstr;
using ravelgate::ScopedVariant;

namespace bench {

namespace {

// The class contexts the module creates the store with.
constexpr DWORD StoreContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

const wchar_t *const StoreKeys[] = {L"RG:ENABLE", L"HMO:AutoClean", L"RG:PATTERN",
                                    L"RG:MINTIMELIMIT", L"RG:MAXRCPT"};

// The slot the module writes last into a full history.
constexpr int NewestSlot = HistoryCapacity - 1;

} // namespace

bool FloorWork::Open()
{
    // Release needs more than SYNCHRONIZE on Windows; Wine grants both.
    m_hStatsMutex.Attach(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, StatsMutexName));
    if (!m_hStatsMutex)
        m_hStatsMutex.Attach(OpenMutexA(SYNCHRONIZE, FALSE, StatsMutexName));
    if (!m_hStatsMutex)
        m_hStatsMutex.Attach(CreateMutexA(nullptr, FALSE, StatsMutexName));
    if (!m_hStatsMutex)
        return false;

    // Unnamed: the floor must not touch the history the module keeps.
    m_hRegion.Attach(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        HistoryRegionSize, nullptr));
    if (!m_hRegion)
        return false;
    m_view.Attach(MapViewOfFile(m_hRegion.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                HistoryRegionSize));
    if (!m_view)
        return false;

    HistorySlot slot = {};
    std::memset(slot.szSubject, 'q', HistorySubjectSize - 5);
    slot.nSubjectLen = HistorySubjectSize - 5;
    slot.dwBodyCrc = 0x12345678u;
    slot.tSent = 1;
    m_slot.assign(reinterpret_cast<const BYTE *>(&slot),
                  reinterpret_cast<const BYTE *>(&slot) + sizeof(slot));
    return true;
}

int FloorWork::ReadFiveKeys()
{
    ComPtr<SettingsStore> store;
    if (FAILED(CoCreateInstance(CLSID_SettingsStore, nullptr, StoreContext, IID_SettingsStore,
                                store.ReceiveVoid())) ||
        !store)
        return -1;
    int nSupplied = 0;
    LONG nStatus = 0;
    for (const wchar_t *pszKey : StoreKeys) {
        ScopedBstr key(SysAllocString(pszKey));
        ScopedVariant value;
        const HRESULT hr = store->GetValue(key.Get(), value.Get(), &nStatus);
        if (SUCCEEDED(hr) && nStatus == 0 && V_VT(value.Get()) == VT_I4)
            ++nSupplied;
    }
    return nSupplied;
}

int FloorWork::Run()
{
    if (FAILED(CoInitialize(nullptr)))
        return -1;
    const int nSupplied = ReadFiveKeys();

    // Two tests that read the history and the recording: three turns of the
    // mutex, the last one writing the new slot.
    BYTE *pRegion = static_cast<BYTE *>(m_view.Get());
    bool bLocked = true;
    for (int i = 0; i < 3; ++i) {
        const DWORD dwWait = WaitForSingleObject(m_hStatsMutex.Get(), INFINITE);
        if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) {
            bLocked = false;
            continue;
        }
        if (i == 2)
            std::memcpy(pRegion + sizeof(HistoryHeader) + NewestSlot * sizeof(HistorySlot),
                        m_slot.data(), m_slot.size());
        ReleaseMutex(m_hStatsMutex.Get());
    }

    CoUninitialize();
    // A floor that skipped a wait would be too cheap to compare against.
    return bLocked ? nSupplied : -1;
}

} // namespace bench
