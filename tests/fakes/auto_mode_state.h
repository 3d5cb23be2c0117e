// The machine's AutoMode value (whether the automatic-mode question has been
// answered) under a test's control. The guard saves the value exactly as
// stored (type and bytes, or its absence) when it is constructed, lets the
// test put it into any state, and puts the saved value back when it goes.
//
// Any test that makes the real module alert must mark the question answered
// first, or the module shows its modal prompt after the alert and the test
// waits for a click that never comes:
//
//     fakes::AutoModeState autoMode(fakes::AutoModeState::Answered);
#pragma once

#include <windows.h>

#include <vector>

namespace fakes {

constexpr const char *kAutoModeKeyPath = "Software\\Orvexa\\Hexmoor Online\\Customize\\Options\\AdvRavelgate";
constexpr const char *kAutoModeValueName = "AutoMode";

class AutoModeState
{
public:
    enum InitialState
    {
        Unchanged,
        Answered,
        Absent
    };

    explicit AutoModeState(InitialState initial = Unchanged);
    ~AutoModeState();
    AutoModeState(const AutoModeState &) = delete;
    AutoModeState &operator=(const AutoModeState &) = delete;

    // Each returns the Win32 error of the registry write (0 on success).
    DWORD SetAnswered(); // protected REG_DWORD 1
    DWORD SetProtected(DWORD dwType, const void *pData, DWORD cbData);
    DWORD SetProtectedDword(DWORD dwValue);
    DWORD SetPlain(DWORD dwType, const void *pData, DWORD cbData); // raw bytes, as stored
    DWORD SetAbsent();                                             // 0 also when already absent

    // The value as stored now: false when it is absent.
    bool ReadRaw(DWORD *pdwType, std::vector<BYTE> *pBytes) const;
    // The protected payload as the module reads it: false when the value is
    // absent or fails the checks of the protected form.
    bool ReadProtected(DWORD *pdwType, std::vector<BYTE> *pPayload) const;

    // Whether the guard could save the value it is to restore.
    bool IsSaved() const { return m_bSaved; }

private:
    bool m_bSaved = false;
    bool m_bExisted = false;
    DWORD m_dwSavedType = 0;
    std::vector<BYTE> m_savedBytes;
};

} // namespace fakes
