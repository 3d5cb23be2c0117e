// ScopedVariant and ScopedBstr give back what they hold when cleared, when
// handed out for a new value and when they go: a VARIANT's object reference
// (counted by the test's own object) and a BSTR's memory (seen by a malloc
// spy, with the string cache off so a freed string really is freed).
#include "support/com_ptr.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "counted_object.h"

namespace {

using ravelgate::ScopedBstr;
using ravelgate::ScopedVariant;
using supporttest::CountedObject;

struct VariantCase
{
    const char *pszName;
    void (*pfnClear)(ScopedVariant *pHeld); // nullptr: the owner goes
};

const VariantCase kVariantCases[] = {
    {"Reset", [](ScopedVariant *p) { p->Reset(); }},
    {"Receive", [](ScopedVariant *p) { p->Receive(); }},
    {"destruction", nullptr},
};

TEST(ScopedVariantTest, ClearingGivesBackTheHeldObject)
{
    for (const VariantCase &c : kVariantCases) {
        SCOPED_TRACE(c.pszName);
        CountedObject object;
        {
            ScopedVariant held;
            V_VT(held.Get()) = VT_UNKNOWN;
            V_UNKNOWN(held.Get()) = object.Referenced();
            if (c.pfnClear) {
                c.pfnClear(&held);
                EXPECT_EQ(0, object.References());
                EXPECT_EQ(VT_EMPTY, V_VT(held.Get()));
            }
        }
        EXPECT_EQ(0, object.References());
    }
}

// Every block given back to COM's allocator while the spy is registered.
class FreeSpy final : public IMallocSpy
{
public:
    const std::vector<void *> &Freed() const { return m_freed; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMallocSpy))
            return E_NOINTERFACE;
        *ppv = static_cast<IMallocSpy *>(this);
        return S_OK;
    }
    // Lives on the test's stack, and outlives its registration.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T cbRequest) override { return cbRequest; }
    void *STDMETHODCALLTYPE PostAlloc(void *pActual) override { return pActual; }
    void *STDMETHODCALLTYPE PreFree(void *pRequest, BOOL) override
    {
        m_freed.push_back(pRequest);
        return pRequest;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void *pRequest, SIZE_T cbRequest, void **ppNewRequest, BOOL) override
    {
        *ppNewRequest = pRequest;
        return cbRequest;
    }
    void *STDMETHODCALLTYPE PostRealloc(void *pActual, BOOL) override { return pActual; }
    void *STDMETHODCALLTYPE PreGetSize(void *pRequest, BOOL) override { return pRequest; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T cbActual, BOOL) override { return cbActual; }
    void *STDMETHODCALLTYPE PreDidAlloc(void *pRequest, BOOL) override { return pRequest; }
    int STDMETHODCALLTYPE PostDidAlloc(void *, BOOL, int fActual) override { return fActual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    std::vector<void *> m_freed;
};

// A BSTR's block starts at its length, just before the characters.
void *BlockOf(BSTR b)
{
    return reinterpret_cast<BYTE *>(b) - sizeof(DWORD);
}

// Freed strings go to OLE automation's cache, not to the allocator, unless
// the process turns the cache off.
bool TurnStringCacheOff()
{
    using SetNoCacheFn = void(WINAPI *)();
    const auto pfnSetOaNoCache =
        reinterpret_cast<SetNoCacheFn>(GetProcAddress(GetModuleHandleA("oleaut32.dll"), "SetOaNoCache"));
    if (!pfnSetOaNoCache)
        return false;
    pfnSetOaNoCache();
    return true;
}

struct BstrCase
{
    const char *pszName;
    void (*pfnClear)(ScopedBstr *pHeld); // nullptr: the owner goes
};

const BstrCase kBstrCases[] = {
    {"Reset", [](ScopedBstr *p) { p->Reset(); }},
    {"Receive", [](ScopedBstr *p) { p->Receive(); }},
    {"Attach", [](ScopedBstr *p) { p->Attach(nullptr); }},
    {"destruction", nullptr},
};

TEST(ScopedBstrTest, ClearingFreesTheHeldString)
{
    ASSERT_TRUE(TurnStringCacheOff());

    for (const BstrCase &c : kBstrCases) {
        SCOPED_TRACE(c.pszName);
        FreeSpy spy;
        ASSERT_EQ(S_OK, CoRegisterMallocSpy(&spy));
        void *pBlock = nullptr;
        {
            ScopedBstr held(SysAllocString(L"held text"));
            EXPECT_NE(nullptr, held.Get());
            pBlock = BlockOf(held.Get());
            if (c.pfnClear) {
                c.pfnClear(&held);
                EXPECT_EQ(nullptr, held.Get());
                EXPECT_EQ(1, std::count(spy.Freed().begin(), spy.Freed().end(), pBlock));
            }
        }
        EXPECT_EQ(1, std::count(spy.Freed().begin(), spy.Freed().end(), pBlock));
        EXPECT_EQ(S_OK, CoRevokeMallocSpy());
    }
}

TEST(ScopedBstrTest, DetachHandsTheStringOnUnfreed)
{
    ASSERT_TRUE(TurnStringCacheOff());
    FreeSpy spy;
    ASSERT_EQ(S_OK, CoRegisterMallocSpy(&spy));
    BSTR b = nullptr;
    {
        ScopedBstr held(SysAllocString(L"kept"));
        b = held.Detach();
        EXPECT_EQ(nullptr, held.Get());
    }
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, std::count(spy.Freed().begin(), spy.Freed().end(), BlockOf(b)));
    SysFreeString(b);
    EXPECT_EQ(S_OK, CoRevokeMallocSpy());
}

} // namespace
