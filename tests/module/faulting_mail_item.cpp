/*
 * Implements a reference-counted mail item whose GetText and GetTime count the call, then either
 * raise the fault chosen at creation or answer with an empty text or time 0. Both kinds of fault
 * start in Break(). The count goes up first, so Calls() includes the call that was cut short.
 */
#include "faulting_mail_item.h"

namespace moduletest {

namespace {

// Global and volatile, so the compiler can neither see the null nor drop
// the store as undefined.
volatile char *volatile NullTarget = nullptr;

constexpr DWORD ForeignCppExceptionCode = 0xE06D7363;

} // namespace

FaultingMailItem *FaultingMailItem::Create(LONG nPropertyId, Breakage breakage)
{
    return new FaultingMailItem(nPropertyId, breakage);
}

HRESULT STDMETHODCALLTYPE FaultingMailItem::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_MailItem)) {
        *ppv = static_cast<MailItem *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FaultingMailItem::AddRef()
{
    return InterlockedIncrement(&m_nRefs);
}

ULONG STDMETHODCALLTYPE FaultingMailItem::Release()
{
    // The result is kept in a local because m_nRefs no longer exists once the object has deleted
    // itself.
    LONG nRefs = InterlockedDecrement(&m_nRefs);
    if (nRefs == 0)
        delete this;
    return nRefs;
}

void FaultingMailItem::Break()
{
    if (m_breakage == Breakage::AccessViolation)
        *NullTarget = 'X';
    else
        RaiseException(ForeignCppExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

HRESULT STDMETHODCALLTYPE FaultingMailItem::GetText(LONG nPropertyId, char **ppszText, ULONG cbText)
{
    ++m_nCalls;
    // The fault comes before the argument checks, so the chosen property breaks even when the
    // caller passes null pointers.
    if (nPropertyId == m_nBrokenProperty)
        Break();
    if (!ppszText || !*ppszText || cbText == 0)
        return E_POINTER;
    (*ppszText)[0] = '\0';
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FaultingMailItem::GetTime(LONG *ptSent)
{
    ++m_nCalls;
    if (m_nBrokenProperty == 0)
        Break();
    if (!ptSent)
        return E_POINTER;
    *ptSent = 0;
    return S_OK;
}

} // namespace moduletest
