// The store as an automation client sees it: bound by name, called through
// IDispatch::Invoke, with the arguments checked and converted against the
// store's type library.
#include "suite_settings/settings_server_fixture.h"

#include "support/com_ptr.h"

using ravelgate::ComPtr;
using ravelgate::ScopedVariant;

namespace {

// Holds one store through its IDispatch pointer alone, so that each call in these tests passes
// through the dispatcher. The static helpers build argument variants that borrow what they point
// to: nothing here clears them, and the test that made a string or array frees it.
class DispatchTest : public SettingsServerTest
{
protected:
    void SetUp() override
    {
        SettingsServerTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // looked for here before a store is created.
        if (HasFatalFailure())
            return;
        ComPtr<SettingsStore> store;
        store.Attach(CreateStore());
        ASSERT_TRUE(store);
        // The dispatch pointer carries its own reference, which keeps the object alive once the
        // local store pointer is released at the end of SetUp.
        ASSERT_EQ(S_OK, store->QueryInterface(IID_IDispatch, m_dispatch.ReceiveVoid()));
    }
    void TearDown() override
    {
        // The object is released before the base class takes down what it set up, the reverse of
        // the order in SetUp.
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

    // Invokes a method with the arguments in calling order; with cNamed 1
    // the last one is passed by the name (parameter position) named.
    HRESULT Call(DISPID id, std::vector<VARIANT> args, UINT *puArgErr = nullptr, UINT cNamed = 0, DISPID named = 0,
                 EXCEPINFO *pExcepInfo = nullptr)
    {
        // DISPPARAMS wants the arguments last first: GetValue(key, value, status) is passed as
        // {status, value, key}. The copies are shallow, so strings and targets still belong to the
        // caller.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        // Named arguments stand at the front of the array, which is where the reversal puts the
        // last one. Only one name can be given, as the name array is the address of a single
        // DISPID.
        DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), cNamed ? &named : nullptr,
                             static_cast<UINT>(reversed.size()), cNamed};
        return m_dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, pExcepInfo,
                                  puArgErr);
    }

    // The variant borrows the string; the caller frees it after the call, and clearing the variant
    // as well would free it twice.
    static VARIANT Key(BSTR bstr)
    {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = bstr;
        return v;
    }
    // The callee writes its result through the pointer, so the target must outlive the call.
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
    // Member names are matched without regard to case, so a script may write save or Save.
    EXPECT_EQ(3, IdOf(L"save"));

    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Delete")};
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, m_dispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id));
    // A failed lookup overwrites the 0 with DISPID_UNKNOWN, so the ID cannot be mistaken for a
    // valid one.
    EXPECT_EQ(DISPID_UNKNOWN, id);

    // Named arguments are the parameters' positions.
    LPOLESTR withArgument[] = {const_cast<LPOLESTR>(L"Save"), const_cast<LPOLESTR>(L"pnStatus")};
    // The first entry receives the method's ID and the following one the parameter's: 3 for Save,
    // 0 for its first parameter.
    DISPID ids[2] = {};
    EXPECT_EQ(S_OK, m_dispatch->GetIDsOfNames(IID_NULL, withArgument, 2, LOCALE_USER_DEFAULT, ids));
    EXPECT_EQ(3, ids[0]);
    EXPECT_EQ(0, ids[1]);
    // The interface argument is reserved and must be IID_NULL; any other is refused even with a
    // known name.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              m_dispatch->GetIDsOfNames(IID_IDispatch, withArgument, 1, LOCALE_USER_DEFAULT, ids));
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
    // Fatal, because V_I4 reads a union member that means something only when the type is VT_I4.
    ASSERT_EQ(VT_I4, V_VT(value.Get()));
    EXPECT_EQ(0x00010A05, V_I4(value.Get()));
}

TEST_F(DispatchTest, InvokeSetValueAndSavePersist)
{
    BSTR key = SysAllocString(L"RG:PATTERN");
    LONG nStatus = -1;
    // The literal IDs 1 and 3 are those that NamesMapToFixedIds pins for SetValue and Save.
    EXPECT_EQ(S_OK, Call(1, {Key(key), Number(0), Ref(&nStatus)}));
    EXPECT_EQ(0, nStatus);
    // Set back so that the second 0 is proved to come from Save and is not left over from
    // SetValue.
    nStatus = -1;
    EXPECT_EQ(S_OK, Call(3, {Ref(&nStatus)}));
    SysFreeString(key);
    EXPECT_EQ(0, nStatus);
    // Starts at 1, since the stored value is 0 and an untouched variable would otherwise look
    // right.
    DWORD dwValue = 1;
    ASSERT_TRUE(ReadDword("RG:PATTERN", &dwValue));
    EXPECT_EQ(0u, dwValue);
}

// How the standard dispatcher treats what scripts and other clients pass:
// by-value arguments for by-reference parameters land in temporaries (a
// script cannot receive them, but the call works), convertible types are
// converted, and the rest is refused before the store is called.
TEST_F(DispatchTest, InvokeChecksAndConvertsItsArguments)
{
    WriteDword("RG:ENABLE", 1);
    BSTR key = SysAllocString(L"RG:ENABLE");
    BSTR empty = SysAllocString(L"");
    SAFEARRAY *pArray = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_NE(nullptr, pArray);
    VARIANT array;
    VariantInit(&array);
    V_VT(&array) = VT_ARRAY | VT_I4;
    V_ARRAY(&array) = pArray;
    ScopedVariant value;
    LONG nStatus = 0;
    // A status that none of the cases expects from the store: finding it after a call shows that
    // the store wrote nothing to nStatus.
    const LONG kUntouched = -7;
    // Refused by the dispatcher itself, the store never called: Windows
    // says DISP_E_PARAMNOTFOUND for an unknown argument name, Wine
    // DISP_E_BADPARAMCOUNT.
    const HRESULT kRefused = E_UNEXPECTED;

    // The argument lists hold the addresses of nStatus and value, so both are declared before the
    // table and are reset in place. In StatusByValue the store fills value, but its status lands
    // in a temporary and nStatus stays -7. In NumberKeyBecomesText the 5 is converted to the text
    // "5", which names no stored value, hence status 1 and an empty result.
    struct Case
    {
        const char *pszName;
        DISPID id;
        std::vector<VARIANT> args;
        UINT cNamed;
        DISPID named;
        HRESULT hrExpected;
        LONG nStatus;    // the status the store left behind
        VARTYPE vtValue; // what GetValue left in value
    } cases[] = {
        {"UnknownMember", 9, {Ref(&nStatus)}, 0, 0, DISP_E_MEMBERNOTFOUND, kUntouched, VT_EMPTY},
        {"TooFewArguments", 2, {Key(key), Ref(&nStatus)}, 0, 0, DISP_E_BADPARAMCOUNT, kUntouched, VT_EMPTY},
        {"StatusByName", 3, {Ref(&nStatus)}, 1, 0, S_OK, 0, VT_EMPTY},
        {"UnknownArgumentName", 3, {Ref(&nStatus)}, 1, 7, kRefused, kUntouched, VT_EMPTY},
        {"StatusByValue", 2, {Key(key), Ref(value.Get()), Number(0)}, 0, 0, S_OK, kUntouched, VT_I4},
        {"ValueByValue", 2, {Key(key), Number(0), Ref(&nStatus)}, 0, 0, S_OK, 0, VT_EMPTY},
        {"NumberKeyBecomesText", 2, {Number(5), Ref(value.Get()), Ref(&nStatus)}, 0, 0, S_OK, 1, VT_EMPTY},
        {"ArrayKey", 2, {array, Ref(value.Get()), Ref(&nStatus)}, 0, 0, DISP_E_TYPEMISMATCH, kUntouched, VT_EMPTY},
    };
    for (Case &c : cases) {
        // Both targets are reset for each case, or a result of the case before could satisfy this
        // one.
        nStatus = kUntouched;
        value.Reset();
        HRESULT hr = Call(c.id, c.args, nullptr, c.cNamed, c.named);
        if (c.hrExpected == kRefused) {
            EXPECT_TRUE(hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_BADPARAMCOUNT) << c.pszName << " " << std::hex << hr;
        } else {
            EXPECT_EQ(c.hrExpected, hr) << c.pszName;
        }
        EXPECT_EQ(c.nStatus, nStatus) << c.pszName;
        EXPECT_EQ(c.vtValue, V_VT(value.Get())) << c.pszName;
    }

    // Invoke is called directly because Call fixes the interface ID and the method flag, the two
    // things varied here. The arguments themselves are valid, so they cannot be the cause of the
    // refusal.
    std::vector<VARIANT> args = {Ref(&nStatus)};
    DISPPARAMS params = {args.data(), nullptr, 1, 0};
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              m_dispatch->Invoke(3, IID_IDispatch, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
              m_dispatch->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, nullptr, nullptr, nullptr));
    // The array variant and its copies in the table only borrow the array, so it is destroyed
    // once, by hand, after the last call.
    SafeArrayDestroy(pArray);
    SysFreeString(empty);
    SysFreeString(key);
}

// A store that refuses a call says why through the exception information;
// nothing refused is staged.
TEST_F(DispatchTest, RefusalReachesTheCallerAsException)
{
    BSTR empty = SysAllocString(L"");
    LONG nStatus = 0;
    EXCEPINFO excepInfo = {};
    // Invoke itself returns the general DISP_E_EXCEPTION; the store's own error is in scode. The
    // status is written even though the call fails.
    EXPECT_EQ(DISP_E_EXCEPTION, Call(1, {Key(empty), Number(1), Ref(&nStatus)}, nullptr, 0, 0, &excepInfo));
    EXPECT_EQ(E_INVALIDARG, excepInfo.scode);
    EXPECT_EQ(4, nStatus);
    // The caller owns the strings in EXCEPINFO. SysFreeString accepts null, so fields that were
    // not filled need no test.
    SysFreeString(excepInfo.bstrSource);
    SysFreeString(excepInfo.bstrDescription);
    SysFreeString(excepInfo.bstrHelpFile);
    SysFreeString(empty);

    nStatus = -1;
    // Save succeeds with nothing to write; a staged value would appear in the registry now and
    // make the count below nonzero.
    EXPECT_EQ(S_OK, Call(3, {Ref(&nStatus)}));
    EXPECT_EQ(0, nStatus);
    EXPECT_EQ(0u, ValueCount()) << "the refused value was written";
}

} // namespace
