/*
 * Checks how CreateComponent creates a COM object, introduces it through its host names and hands
 * out the requested interface. A fake settings store is registered for the class id, and both the
 * test and the fake work on one shared state: tests set the results the fake returns and read back
 * its counters. A test has to call Register before it creates anything. The parameterized part
 * makes one step after another fail and expects that step's error, a null pointer and no object
 * left alive.
 */
#include <gtest/gtest.h>

#include <memory>

#include "detection/component.h"
#include "detection_info/com_apartment.h"
#include "fakes/fake_settings_store.h"
#include "support/com_ptr.h"

using namespace ravelgate;

using fakes::ScopedSettingsStoreRegistration;
using fakes::SettingsStoreState;

namespace {

// The apartment is declared first and so destroyed last, after the registration that depends on
// COM. Registering is left to each test because the class context differs between them.
class ComponentTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.Result())); }
    void Register(DWORD dwContext = CLSCTX_INPROC_SERVER)
    {
        m_registration.reset(new ScopedSettingsStoreRegistration(m_state, CLSID_SettingsStore, dwContext));
        ASSERT_EQ(S_OK, m_registration->Result());
    }
    void TearDown() override
    {
        // Revokes the registration before counting, so that nothing it holds is mistaken for a
        // reference leaked by the test.
        m_registration.reset();
        EXPECT_EQ(0, m_state.nLive);
    }

    ComApartment m_com;
    SettingsStoreState m_state;
    std::unique_ptr<ScopedSettingsStoreRegistration> m_registration;
};

TEST_F(ComponentTest, NullOutPointerIsRefused)
{
    Register();
    EXPECT_EQ(E_POINTER, CreateComponent(CLSID_SettingsStore, IID_SettingsStore, nullptr));
    EXPECT_EQ(0, m_state.nCreated);
}

TEST_F(ComponentTest, CreatesAndIntroducesItself)
{
    Register();
    // Starts as a non-null value, so the pointer checked below must have been written by the call.
    void *pv = reinterpret_cast<void *>(1);
    ASSERT_EQ(S_OK, CreateComponent(CLSID_SettingsStore, IID_SettingsStore, &pv));
    ASSERT_NE(nullptr, pv);
    SettingsStore *pStore = static_cast<SettingsStore *>(pv);

    ASSERT_EQ(1u, m_state.hostNames.size());
    EXPECT_FALSE(m_state.hostNames[0].bAppNull);
    EXPECT_EQ(L"", m_state.hostNames[0].app);
    EXPECT_EQ(std::wstring(L"{F9DDE327-64E1-4D08-BC2F-5456349D273A}"), m_state.hostNames[0].object);

    // The interface works and holds the only reference left.
    LONG nStatus = 0;
    EXPECT_EQ(S_OK, pStore->Save(&nStatus));
    EXPECT_EQ(1, m_state.nSaveCalls);
    EXPECT_EQ(0u, pStore->Release());
    EXPECT_EQ(0, m_state.nLive);
}

// Registered only as a local server: the module asks for that context too.
TEST_F(ComponentTest, FindsLocalServerRegistration)
{
    Register(CLSCTX_LOCAL_SERVER);
    // Releases the store at the end of the test body, before TearDown expects no live object.
    ravelgate::ComPtr<SettingsStore> store;
    HRESULT hr = CreateComponent(CLSID_SettingsStore, IID_SettingsStore, store.ReceiveVoid());
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(store);
}

struct FailureCase
{
    const char *pszName;
    HRESULT hrCreate;
    bool bOfferOleObject;
    HRESULT hrSetHostNames;
    bool bAskForOther; // request an interface the store does not offer
    HRESULT hrExpected;
    size_t nHostNameCalls;
};

// The rows follow the order of the steps: create, get the OLE object, set the host names, ask for
// the wanted interface. nHostNameCalls tells how far the call got: 0 if it stopped before the host
// names, 1 if it reached them.
const FailureCase kFailureCases[] = {
    {"CreationFails", CO_E_SERVER_EXEC_FAILURE, true, S_OK, false, CO_E_SERVER_EXEC_FAILURE, 0},
    {"NoOleObject", S_OK, false, S_OK, false, E_NOINTERFACE, 0},
    {"HostNamesRefused", S_OK, true, E_ACCESSDENIED, false, E_ACCESSDENIED, 1},
    {"InterfaceNotOffered", S_OK, true, S_OK, true, E_NOINTERFACE, 1},
};

class ComponentFailureTest : public ComponentTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(ComponentFailureTest, ReturnsTheFailingStepAndNoPointer)
{
    const FailureCase &c = GetParam();
    Register();
    // Set after Register, because the fake reads the shared state only when it is created and
    // used.
    m_state.hrCreate = c.hrCreate;
    m_state.bOfferOleObject = c.bOfferOleObject;
    m_state.hrSetHostNames = c.hrSetHostNames;

    void *pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(c.hrExpected,
              CreateComponent(CLSID_SettingsStore, c.bAskForOther ? IID_IPersist : IID_SettingsStore, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(c.nHostNameCalls, m_state.hostNames.size());
    // Also holds for rows where the object was already created, so a later failure must release
    // it.
    EXPECT_EQ(0, m_state.nLive);
}

// The pszName values become part of the test names, so they must be unique and limited to
// characters GoogleTest accepts there, without spaces.
INSTANTIATE_TEST_SUITE_P(Steps, ComponentFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.pszName);
                         });

} // namespace
