// A mail item that breaks the way a foreign component can: an access
// violation, or an exception of another compiler's runtime (raised as the
// structured exception 0xE06D7363), in GetText of one property or in
// GetTime. Every other call answers with empty texts.
#pragma once

#include <ravelgate/ravelgate.h>

namespace moduletest {

enum class Breakage
{
    AccessViolation,
    ForeignCppException
};

class FaultingMailItem final : public MailItem
{
public:
    // Starts with one reference, owned by the caller. nPropertyId 0 breaks
    // GetTime instead of a text.
    static FaultingMailItem *Create(LONG nPropertyId, Breakage breakage);

    LONG Calls() const { return m_nCalls; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetText(LONG nPropertyId, char **ppszText, ULONG cbText) override;
    HRESULT STDMETHODCALLTYPE GetTime(LONG *ptSent) override;

private:
    FaultingMailItem(LONG nPropertyId, Breakage breakage)
        : m_nBrokenProperty(nPropertyId), m_breakage(breakage)
    {
    }
    ~FaultingMailItem() = default;
    void Break();

    volatile LONG m_nRefs = 1;
    LONG m_nBrokenProperty;
    Breakage m_breakage;
    LONG m_nCalls = 0;
};

} // namespace moduletest
