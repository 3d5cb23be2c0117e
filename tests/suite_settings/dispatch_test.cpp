// The store as an automation client sees it: bound by name, called through
// IDispatch::Invoke.
#include "suite_settings/settings_server_fixture.h"

#include "support/com_ptr.h"

using ravelgate::ComPtr;
using ravelgate::ScopedVariant;

namespace {

class DispatchTest : public SettingsServerTest
{
protected:
    void SetUp() override
    {
        SettingsServerTest::SetUp();
        if (HasFatalFailure())
            return;
        ComPtr<SettingsStore> store;
        store.Attach(CreateStore());
        ASSERT_TRUE(store);
        ASSERT_EQ(S_OK, store->QueryInterface(IID_IDispatch, m_dispatch.ReceiveVoid()));
    }
    void TearDown() override
    {
        m_dispatch.Reset();
        SettingsServerTest::TearDown();
    }

    DISPID IdOf(const wchar_t *pszName)
    {
        LPOLESTR names[] = {const_cast<LPOLESTR>(pszName)};
        DISPID id = 0;
        EXPECT_EQ(S_OK, m_dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
        return id;
    }

    // Invokes a method with the arguments in calling order.
    HRESULT Call(DISPID id, std::vector<VARIANT> args, UINT *puArgErr = nullptr,
                 UINT cNamed = 0)
    {
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID named = 0;
        DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), cNamed ? &named : nullptr,
                             static_cast<UINT>(reversed.size()), cNamed};
        return m_dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                  nullptr, nullptr, puArgErr);
    }

    static VARIANT Key(BSTR bstr)
    {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = bstr;
        return v;
    }
    static VARIANT Ref(VARIANT *pTarget)
    {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&v) = pTarget;
        return v;
    }
    static VARIANT Ref(LONG *pnStatus)
    {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BYREF | VT_I4;
        V_I4REF(&v) = pnStatus;
        return v;
    }
    static VARIANT Number(LONG n)
    {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_I4;
        V_I4(&v) = n;
        return v;
    }

    ComPtr<IDispatch> m_dispatch;
};

TEST_F(DispatchTest, NamesMapToFixedIds)
{
    EXPECT_EQ(1, IdOf(L"SetValue"));
    EXPECT_EQ(2, IdOf(L"GetValue"));
    EXPECT_EQ(3, IdOf(L"Save"));
    EXPECT_EQ(3, IdOf(L"save"));

    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Delete")};
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME,
              m_dispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(DISPID_UNKNOWN, id);

    UINT nCount = 5;
    EXPECT_EQ(S_OK, m_dispatch->GetTypeInfoCount(&nCount));
    EXPECT_EQ(0u, nCount);
}

TEST_F(DispatchTest, InvokeGetValueReadsTheRegistry)
{
    WriteDword("RG:MINTIMELIMIT", 0x00010A05);
    BSTR key = SysAllocString(L"RG:MINTIMELIMIT");
    ScopedVariant value;
    LONG nStatus = -1;
    EXPECT_EQ(S_OK, Call(IdOf(L"GetValue"), {Key(key), Ref(value.Get()), Ref(&nStatus)}));
    SysFreeString(key);
    EXPECT_EQ(0, nStatus);
    ASSERT_EQ(VT_I4, V_VT(value.Get()));
    EXPECT_EQ(0x00010A05, V_I4(value.Get()));
}

TEST_F(DispatchTest, InvokeSetValueAndSavePersist)
{
    BSTR key = SysAllocString(L"RG:PATTERN");
    LONG nStatus = -1;
    EXPECT_EQ(S_OK, Call(1, {Key(key), Number(0), Ref(&nStatus)}));
    EXPECT_EQ(0, nStatus);
    nStatus = -1;
    EXPECT_EQ(S_OK, Call(3, {Ref(&nStatus)}));
    SysFreeString(key);
    EXPECT_EQ(0, nStatus);
    DWORD dwValue = 1;
    ASSERT_TRUE(ReadDword("RG:PATTERN", &dwValue));
    EXPECT_EQ(0u, dwValue);
}

TEST_F(DispatchTest, InvokeChecksItsArguments)
{
    BSTR key = SysAllocString(L"RG:ENABLE");
    ScopedVariant value;
    LONG nStatus = 0;

    struct Case
    {
        const char *pszName;
        DISPID id;
        std::vector<VARIANT> args;
        UINT cNamed;
        HRESULT hrExpected;
        UINT nArgErr; // checked for DISP_E_TYPEMISMATCH
    } cases[] = {
        {"UnknownMember", 9, {Ref(&nStatus)}, 0, DISP_E_MEMBERNOTFOUND, 0},
        {"TooFewArguments", 2, {Key(key), Ref(&nStatus)}, 0, DISP_E_BADPARAMCOUNT, 0},
        {"SaveWithArguments", 3, {Key(key), Ref(&nStatus)}, 0, DISP_E_BADPARAMCOUNT, 0},
        {"NamedArgument", 3, {Ref(&nStatus)}, 1, DISP_E_NONAMEDARGS, 0},
        {"StatusByValue", 2, {Key(key), Ref(value.Get()), Number(0)}, 0, DISP_E_TYPEMISMATCH, 0},
        {"ValueByValue", 2, {Key(key), Number(0), Ref(&nStatus)}, 0, DISP_E_TYPEMISMATCH, 1},
        {"KeyNotText", 2, {Number(5), Ref(value.Get()), Ref(&nStatus)}, 0, DISP_E_TYPEMISMATCH, 2},
    };
    for (Case &c : cases) {
        UINT nArgErr = 77;
        EXPECT_EQ(c.hrExpected, Call(c.id, c.args, &nArgErr, c.cNamed)) << c.pszName;
        if (c.hrExpected == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(c.nArgErr, nArgErr) << c.pszName;
        }
    }

    std::vector<VARIANT> args = {Ref(&nStatus)};
    DISPPARAMS params = {args.data(), nullptr, 1, 0};
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              m_dispatch->Invoke(3, IID_IDispatch, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                                 nullptr));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
              m_dispatch->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, nullptr, nullptr,
                                 nullptr));
    SysFreeString(key);
}

} // namespace
