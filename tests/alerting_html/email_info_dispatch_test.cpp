// The e-mail information object as the alert page's script reaches it:
// through a real IDispatch built by the system's standard dispatcher.
#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <ravelgate/ravelgate.h>

#include "alerting/email_info_dispatch.h"
#include "html_test_support.h"

using namespace ravelgate;

namespace {

// The copy comes from _strdup, so it is a malloc block that the free calls in ~TestEmail can take.
// A null text stays null, which is how a test leaves a field missing.
char *HeapText(const char *pszText)
{
    return pszText ? _strdup(pszText) : nullptr;
}

// An EmailInfo owning heap copies of its texts.
struct TestEmail
{
    // Zeroed first, so a field the constructor does not set starts as zero or null.
    EmailInfo info = {};
    TestEmail(const char *pszRecipients, const char *pszSubject, const char *pszBody, const char *pszCaption)
    {
        info.pszRecipients = HeapText(pszRecipients);
        info.pszSubject = HeapText(pszSubject);
        info.pszBody = HeapText(pszBody);
        info.pszAlertCaption = HeapText(pszCaption);
    }
    ~TestEmail()
    {
        // Frees what the fields hold when the test ends, so a caption stored later must come from
        // malloc too. free accepts null, so missing texts need no check. The bound object reads
        // its texts from this structure, so the structure has to outlive the last GetProperty
        // call.
        std::free(info.pszRecipients);
        std::free(info.pszSubject);
        std::free(info.pszBody);
        std::free(info.pszAlertCaption);
    }
};

// GetProperty(nNumber) the way a script calls it.
HRESULT InvokeGetProperty(IDispatch *pDispatch, LONG nNumber, VARIANT *pResult)
{
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_I4;
    V_I4(&arg) = nNumber;
    // One positional argument and no named ones: the argument array, no named identifiers, then
    // the counts 1 and 0.
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    // VT_EMPTY before the call, so a call that writes nothing still leaves a value the caller can
    // test and clear.
    VariantInit(pResult);
    return pDispatch->Invoke(kEmailInfoGetPropertyId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, pResult,
                             nullptr, nullptr);
}

// Compares the number of live objects before and after each test, so a test that loses a reference
// fails in TearDown even when its own checks pass. The comparison is relative: objects that were
// alive before the test do not count against it.
class EmailInfoDispatchTest : public htmltest::ComApartmentTest
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the counting here runs inside whatever
        // the base provides.
        htmltest::ComApartmentTest::SetUp();
        m_nLiveBefore = EmailInfoDispatch::LiveObjects();
    }
    void TearDown() override
    {
        // Every object a test made is gone again.
        EXPECT_EQ(EmailInfoDispatch::LiveObjects(), m_nLiveBefore);
        htmltest::ComApartmentTest::TearDown();
    }

    // A bound object and its only reference, through IDispatch, as the
    // coordinator makes it.
    IDispatch *MakeBound(EmailInfo *info, EmailInfoDispatch **ppObject = nullptr)
    {
        // The new object carries one reference, the creator's, which this function gives up again
        // before it returns.
        EmailInfoDispatch *p = EmailInfoDispatch::Create();
        if (!p)
            return nullptr;
        // Stays null when Init or the query fails. The creator's Release below then drops the only
        // reference, and the caller gets null with nothing to clean up.
        IDispatch *pDispatch = nullptr;
        if (p->Init(info))
            p->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&pDispatch));
        // The object pointer is handed out without a reference of its own. It is usable only while
        // the caller still holds the returned IDispatch.
        if (pDispatch && ppObject)
            *ppObject = p;
        // After a successful query the count goes from 2 to 1, leaving the returned reference as
        // the only one. That is why the tests expect their closing Release to return 0.
        p->Release(); // the creator's
        return pDispatch;
    }

    LONG m_nLiveBefore = 0;
};

TEST_F(EmailInfoDispatchTest, NamesGetPropertyAsDispatchIdentifierOne)
{
    TestEmail email("a@x.example", "s", "b", "c");
    IDispatch *pDispatch = MakeBound(&email.info);
    ASSERT_NE(pDispatch, nullptr);

    LPOLESTR pszName = const_cast<LPOLESTR>(L"GetProperty");
    DISPID dispid = 0;
    EXPECT_EQ(pDispatch->GetIDsOfNames(IID_NULL, &pszName, 1, LOCALE_USER_DEFAULT, &dispid), S_OK);
    EXPECT_EQ(dispid, 1);

    LPOLESTR pszOther = const_cast<LPOLESTR>(L"SetProperty");
    // Cleared again so that the 1 from the first lookup is not carried into the second.
    dispid = 0;
    EXPECT_EQ(pDispatch->GetIDsOfNames(IID_NULL, &pszOther, 1, LOCALE_USER_DEFAULT, &dispid), DISP_E_UNKNOWNNAME);

    UINT nCount = 0;
    EXPECT_EQ(pDispatch->GetTypeInfoCount(&nCount), S_OK);
    EXPECT_EQ(nCount, 1u);
    EXPECT_EQ(pDispatch->Release(), 0u);
}

TEST_F(EmailInfoDispatchTest, InvokeReturnsEachTextAsString)
{
    // The subject below holds the bytes FC and DF, which mean U+00FC and U+00DF in code page 1252.
    // Under another system code page the expected wide text would not match, so the test is
    // skipped instead of failing.
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs the system code page 1252, have " << GetACP();
    TestEmail email("a@x.example;b@y.example;c@z.example", "Gr\xFC\xDF", "Body line 1\r\nline 2",
                    "Too many recipients");
    IDispatch *pDispatch = MakeBound(&email.info);
    ASSERT_NE(pDispatch, nullptr);

    const struct
    {
        LONG nNumber;
        const wchar_t *pszExpected;
    } cases[] = {
        {EmailPropertyRecipients, L"a@x.example;b@y.example;c@z.example"},
        {EmailPropertySubject, L"Gr\u00FC\u00DF"},
        {EmailPropertyBody, L"Body line 1\r\nline 2"},
        {EmailPropertyAlertCaption, L"Too many recipients"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nNumber);
        VARIANT result;
        // These are ASSERTs because the next lines read the string member of the union, which is
        // meaningful only after a successful call that returned VT_BSTR.
        ASSERT_EQ(InvokeGetProperty(pDispatch, c.nNumber, &result), S_OK);
        ASSERT_EQ(V_VT(&result), VT_BSTR);
        ASSERT_NE(V_BSTR(&result), nullptr);
        // The length is taken from the BSTR itself, not from the first terminator, so a stray null
        // character counted into the string would fail the comparison.
        EXPECT_EQ(std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result))), c.pszExpected);
        // The returned string belongs to the caller; clearing the VARIANT frees it.
        VariantClear(&result);
    }
    EXPECT_EQ(pDispatch->Release(), 0u);
}

// A null text must come back as VT_BSTR with a null pointer, not as VT_EMPTY. Automation treats a
// null BSTR as an empty string, so a script can use the answer like any other text.
TEST_F(EmailInfoDispatchTest, MissingTextsAreNullStrings)
{
    TestEmail email(nullptr, nullptr, "only the body", nullptr);
    EmailInfoDispatch *pObject = nullptr;
    IDispatch *pDispatch = MakeBound(&email.info, &pObject);
    ASSERT_NE(pDispatch, nullptr);

    for (LONG nNumber : {EmailPropertyRecipients, EmailPropertySubject, EmailPropertyAlertCaption}) {
        SCOPED_TRACE(nNumber);
        VARIANT result;
        ASSERT_EQ(InvokeGetProperty(pDispatch, nNumber, &result), S_OK);
        EXPECT_EQ(V_VT(&result), VT_BSTR);
        EXPECT_EQ(V_BSTR(&result), nullptr);
        VariantClear(&result);
    }
    // A caption stored later is served from then on.
    email.info.pszAlertCaption = HeapText("Similar e-mails");
    VARIANT result;
    // The caption was still null when Init ran, so this passes only if the object looks the text
    // up in the EmailInfo at call time and keeps no copy from Init.
    ASSERT_EQ(pObject->GetProperty(&result, EmailPropertyAlertCaption), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&result), L"Similar e-mails");
    VariantClear(&result);
    EXPECT_EQ(pDispatch->Release(), 0u);
}

TEST_F(EmailInfoDispatchTest, NumbersOutsideTheTableAreRefusedWithAnEmptyResult)
{
    TestEmail email("r", "s", "b", "c");
    EmailInfoDispatch *pObject = nullptr;
    IDispatch *pDispatch = MakeBound(&email.info, &pObject);
    ASSERT_NE(pDispatch, nullptr);

    for (LONG nNumber : {2000L, 2005L, 0L, -2001L}) {
        SCOPED_TRACE(nNumber);
        VARIANT result;
        // Filled with a number first, so finding VT_EMPTY afterwards proves that GetProperty wrote
        // the result itself even though it refused.
        V_VT(&result) = VT_I4; // whatever was there is replaced
        V_I4(&result) = 7;
        EXPECT_EQ(pObject->GetProperty(&result, nNumber), E_INVALIDARG);
        EXPECT_EQ(V_VT(&result), VT_EMPTY);

        // Through the dispatcher the script gets nothing either.
        VARIANT viaScript;
        // The return code is not checked here, only the result. InvokeGetProperty starts the
        // result as VT_EMPTY, so the check below means the dispatcher put nothing into it.
        InvokeGetProperty(pDispatch, nNumber, &viaScript);
        EXPECT_EQ(V_VT(&viaScript), VT_EMPTY);
        VariantClear(&viaScript);
    }
    EXPECT_EQ(pDispatch->Release(), 0u);
}

TEST_F(EmailInfoDispatchTest, SecondInitKeepsTheFirstBinding)
{
    TestEmail first("first@x.example", "first", "first body", "first caption");
    TestEmail second("second@x.example", "second", "second body", "second caption");
    EmailInfoDispatch *pObject = nullptr;
    IDispatch *pDispatch = MakeBound(&first.info, &pObject);
    ASSERT_NE(pDispatch, nullptr);
    // Kept for an address comparison only; the test takes no reference on it and so releases none.
    IUnknown *pInner = pObject->Inner();

    // A second Init reports false and must leave both the dispatcher and the bound EmailInfo as
    // they were. The body text read below tells which of the two e-mails is bound.
    EXPECT_FALSE(pObject->Init(&second.info));
    EXPECT_EQ(pObject->Inner(), pInner);

    VARIANT result;
    ASSERT_EQ(InvokeGetProperty(pDispatch, EmailPropertyBody, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&result), L"first body");
    VariantClear(&result);
    EXPECT_EQ(pDispatch->Release(), 0u);
}

TEST_F(EmailInfoDispatchTest, InterfacesShareOneCount)
{
    TestEmail email("r", "s", "b", "c");
    EmailInfoDispatch *pObject = EmailInfoDispatch::Create();
    ASSERT_NE(pObject, nullptr);
    ASSERT_TRUE(pObject->Init(&email.info));

    IUnknown *pUnknown1 = nullptr;
    IUnknown *pUnknown2 = nullptr;
    // Counting from the 1 that Create gives, these two queries bring the total to 3, so the
    // creator's Release returns 2.
    ASSERT_EQ(pObject->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnknown1)), S_OK);
    ASSERT_EQ(pObject->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnknown2)), S_OK);
    // COM requires each query for IUnknown on one object to give the same pointer, since callers
    // compare these pointers to tell objects apart.
    EXPECT_EQ(pUnknown1, pUnknown2);
    EXPECT_EQ(pObject->Release(), 2u); // the creator's reference

    IDispatch *pDispatch = nullptr;
    ASSERT_EQ(pUnknown1->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&pDispatch)), S_OK);
    // Count 3 now: two IUnknown references and one IDispatch reference.
    EXPECT_EQ(pDispatch->AddRef(), 4u);
    // The calls switch between the interfaces on purpose: if each interface kept its own tally,
    // the numbers would not continue 4, 5, 4, 3, 2.
    EXPECT_EQ(pUnknown1->AddRef(), 5u);
    EXPECT_EQ(pDispatch->Release(), 4u);
    EXPECT_EQ(pUnknown2->Release(), 3u);
    EXPECT_EQ(pUnknown1->Release(), 2u);

    // Identity: IUnknown asked of the IDispatch is the same IUnknown.
    IUnknown *pIdentity = nullptr;
    ASSERT_EQ(pDispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pIdentity)), S_OK);
    EXPECT_EQ(pIdentity, pUnknown1);
    // The identity query raised the count from 2 to 3, so this returns 2: one IUnknown and one
    // IDispatch reference remain.
    EXPECT_EQ(pIdentity->Release(), 2u);

    // Forwarded calls leave the count alone.
    VARIANT result;
    ASSERT_EQ(InvokeGetProperty(pDispatch, EmailPropertySubject, &result), S_OK);
    VariantClear(&result);
    EXPECT_EQ(pDispatch->AddRef(), 3u);
    EXPECT_EQ(pDispatch->Release(), 2u);

    EXPECT_EQ(pUnknown1->Release(), 1u);
    EXPECT_EQ(pDispatch->Release(), 0u);
}

TEST_F(EmailInfoDispatchTest, OtherInterfacesAreRefused)
{
    TestEmail email("r", "s", "b", "c");
    EmailInfoDispatch *pObject = EmailInfoDispatch::Create();
    ASSERT_NE(pObject, nullptr);

    // Before Init there is no dispatcher to hand out.
    void *pv = reinterpret_cast<void *>(1);
    // The pointer starts as a non-null dummy, so the null check below proves that a refused query
    // clears its output, as COM requires.
    EXPECT_EQ(pObject->QueryInterface(IID_IDispatch, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    ASSERT_TRUE(pObject->Init(&email.info));

    IDispatch *pDispatch = nullptr;
    ASSERT_EQ(pObject->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&pDispatch)), S_OK);
    // From here the IDispatch reference alone keeps the object alive, and pObject stays usable
    // through it.
    EXPECT_EQ(pObject->Release(), 1u); // the creator's reference
    for (const IID *piid : {&IID_IClassFactory, &IID_ITypeInfo, &IID_HtmlDialogEvents}) {
        pv = reinterpret_cast<void *>(1);
        EXPECT_EQ(pDispatch->QueryInterface(*piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    // A null output pointer must be answered with E_POINTER and not written through.
    EXPECT_EQ(pObject->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(pDispatch->Release(), 0u);
}

// The last Release, whichever interface it comes through, destroys the
// object and releases the standard dispatcher exactly once: a reference the
// test holds on the dispatcher is then its last one.
TEST_F(EmailInfoDispatchTest, LastReleaseThroughAnyInterfaceFreesObjectAndDispatcherOnce)
{
    // Tells which reference is dropped last in each case below.
    enum class Last
    {
        Unknown,
        Dispatch,
        DispatchAfterUnknown
    };
    const struct
    {
        const char *pszName;
        Last last;
    } cases[] = {
        {"through IUnknown", Last::Unknown},
        {"through IDispatch", Last::Dispatch},
        {"IDispatch kept longer than IUnknown", Last::DispatchAfterUnknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        TestEmail email("r", "s", "b", "c");
        // Taken anew for each case, so one case's count does not depend on the cases before it.
        const LONG nLive = EmailInfoDispatch::LiveObjects();
        EmailInfoDispatch *pObject = nullptr;
        IDispatch *pDispatch = MakeBound(&email.info, &pObject);
        ASSERT_NE(pDispatch, nullptr);
        EXPECT_EQ(EmailInfoDispatch::LiveObjects(), nLive + 1);

        IUnknown *pInner = pObject->Inner();
        ASSERT_NE(pInner, nullptr);
        // This extra reference keeps the dispatcher alive after the object is gone, so its count
        // can still be read at the end of the case.
        pInner->AddRef();

        IUnknown *pUnknown = nullptr;
        // The count is now 2: the IDispatch reference from MakeBound and this IUnknown one.
        ASSERT_EQ(pDispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnknown)), S_OK);
        switch (c.last) {
        case Last::Unknown:
            EXPECT_EQ(pDispatch->Release(), 1u);
            EXPECT_EQ(EmailInfoDispatch::LiveObjects(), nLive + 1);
            EXPECT_EQ(pUnknown->Release(), 0u);
            break;
        case Last::Dispatch:
        case Last::DispatchAfterUnknown:
            if (c.last == Last::DispatchAfterUnknown) {
                // The extra reference makes it 3, so the releases in this case run 2, 1, 0.
                // Without it they run 1, 0.
                EXPECT_EQ(pDispatch->AddRef(), 3u);
            }
            EXPECT_EQ(pUnknown->Release(), c.last == Last::Dispatch ? 1u : 2u);
            if (c.last == Last::DispatchAfterUnknown) {
                EXPECT_EQ(pDispatch->Release(), 1u);
            }
            // One reference is left, so the object must still exist; the next Release is the one
            // that destroys it.
            EXPECT_EQ(EmailInfoDispatch::LiveObjects(), nLive + 1);
            EXPECT_EQ(pDispatch->Release(), 0u);
            break;
        }
        EXPECT_EQ(EmailInfoDispatch::LiveObjects(), nLive);
        // Returns 0 only if the object gave back its own reference. Had it kept that reference,
        // this would return 1.
        EXPECT_EQ(pInner->Release(), 0u);
    }
}

} // namespace
