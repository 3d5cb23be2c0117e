// ComObject: the count, the interface table, and an object whose destructor
// hands a reference to itself to something that lets go of it again (what an
// aggregated inner object does while its outer goes).
#include "support/com_object.h"

#include <oaidl.h>

#include <gtest/gtest.h>

#include <new>

#include "support/com_ptr.h"

namespace {

struct IFirst : public IUnknown
{
    virtual LONG STDMETHODCALLTYPE Value() = 0;
};
struct ISecond : public IDispatch
{
    virtual LONG STDMETHODCALLTYPE Other() = 0;
};

} // namespace

__CRT_UUID_DECL(IFirst, 0x6f1b2c3d, 0x41a2, 0x4c55, 0x9e, 0x10, 0x2b, 0x7d, 0x51, 0x88, 0x0a, 0x33)
__CRT_UUID_DECL(ISecond, 0x6f1b2c3e, 0x41a2, 0x4c55, 0x9e, 0x10, 0x2b, 0x7d, 0x51, 0x88, 0x0a, 0x33)

namespace {

LONG g_nDestroyed = 0;

class TwoFaced final : public ravelgate::ComObject<TwoFaced, IFirst, ISecond>
{
public:
    static TwoFaced *Create() { return new (std::nothrow) TwoFaced; }
    LONG Count() const { return RefCount(); }

    LONG STDMETHODCALLTYPE Value() override { return 1; }
    LONG STDMETHODCALLTYPE Other() override { return 2; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pn) override
    {
        *pn = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

private:
    friend class ravelgate::ComObject<TwoFaced, IFirst, ISecond>;
    TwoFaced() = default;
    ~TwoFaced()
    {
        // As an aggregate's inner object may on its way out: a reference on
        // the outer taken and given back. Must not free the object again.
        AddRef();
        Release();
        ++g_nDestroyed;
    }
};

TEST(ComObjectTest, StartsWithTheCreatorsReferenceAndFreesAtZero)
{
    g_nDestroyed = 0;
    TwoFaced *p = TwoFaced::Create();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->Count());
    EXPECT_EQ(2u, p->AddRef());
    EXPECT_EQ(1u, p->Release());
    EXPECT_EQ(0, g_nDestroyed);
    EXPECT_EQ(0u, p->Release());
    // Once, although the destructor went through the count again.
    EXPECT_EQ(1, g_nDestroyed);
}

TEST(ComObjectTest, AnswersEachListedInterfaceAndRefusesTheRest)
{
    ravelgate::ComPtr<IFirst> first;
    first.Attach(TwoFaced::Create());
    ASSERT_TRUE(first);

    struct Case
    {
        const char *pszName;
        REFIID riid;
        bool bOffered;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, true},
        {"IFirst", __uuidof(IFirst), true},
        {"ISecond", __uuidof(ISecond), true},
        {"IDispatch under ISecond", IID_IDispatch, true},
        {"IClassFactory", IID_IClassFactory, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        void *pv = reinterpret_cast<void *>(1);
        const HRESULT hr = first->QueryInterface(c.riid, &pv);
        if (c.bOffered) {
            ASSERT_EQ(S_OK, hr);
            ASSERT_NE(nullptr, pv);
            static_cast<IUnknown *>(pv)->Release();
        } else {
            EXPECT_EQ(E_NOINTERFACE, hr);
            EXPECT_EQ(nullptr, pv);
        }
    }
    EXPECT_EQ(E_POINTER, first->QueryInterface(IID_IUnknown, nullptr));

    // One identity: IUnknown from either face is the same pointer.
    ravelgate::ComPtr<IUnknown> fromFirst;
    ravelgate::ComPtr<IUnknown> fromSecond;
    ravelgate::ComPtr<ISecond> second;
    ASSERT_EQ(S_OK, first->QueryInterface(IID_IUnknown, fromFirst.ReceiveVoid()));
    ASSERT_EQ(S_OK, first->QueryInterface(__uuidof(ISecond), second.ReceiveVoid()));
    ASSERT_EQ(S_OK, second->QueryInterface(IID_IUnknown, fromSecond.ReceiveVoid()));
    EXPECT_EQ(fromFirst.Get(), fromSecond.Get());
    EXPECT_EQ(2, second->Other());
}

} // namespace
