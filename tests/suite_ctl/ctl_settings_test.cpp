// settings, get, set and automode through the registered settings store and
// the protected registry record, as the module reads them.
#include "ctl_fixture.h"

#include "alerting/auto_mode.h"
#include "detection/detection_settings.h"
#include "suite/mail/host_mail_item.h"
#include "suite/mail/mail_message.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

#include <ravelgate/ravelgate.h>

#include <objbase.h>

#include <cstring>

using namespace ravelgate;

namespace {

class CtlSettings : public CtlWithStore
{
};

// Reads the settings through the module's own decoding inside the test process, so what ravelctl
// stored is checked independently of how ravelctl itself reads it back.
DetectionSettings ModuleSettings()
{
    DetectionSettings settings = {};
    const HRESULT hr = CoInitialize(nullptr);
    EXPECT_TRUE(ReadDetectionSettings(&settings)) << "the store was not reached";
    // Each successful CoInitialize needs its CoUninitialize, also when it returned S_FALSE because
    // COM was already initialised; a failed one must not be balanced.
    if (SUCCEEDED(hr))
        CoUninitialize();
    return settings;
}

TEST_F(CtlSettings, SetRoundTripsThroughTheStoreAndTheModuleDecoding)
{
    // The cases build on one another, so their order matters. A limit of 50 is stored as 51, the
    // first number that is stopped, plus 0x10000 for on: 65587. A rate of 5/10s is 0x10000 + 10 *
    // 256 + 5 = 68101. Turning either off clears only the on bit, leaving 51 and 2565, so the
    // numbers are kept.
    struct Case
    {
        const char *pszArguments;
        const char *pszKey;
        const char *pszStored;
        // Expected is the complete decoded state after this case, not just the changed field. The
        // last case shows that with enable off the module reports its defaults for the rest,
        // although 5/10s, 51 and auto-clean are still stored.
        DetectionSettings expected;
    } cases[] = {
        {"max-recipients 50", "RG:MAXRCPT", "65587", {1, 0, 1, 1, 2, 3, 1, 51}},
        {"max-recipients off", "RG:MAXRCPT", "51", {1, 0, 1, 1, 2, 3, 0, 51}},
        {"rate 5/10s", "RG:MINTIMELIMIT", "68101", {1, 0, 1, 1, 5, 10, 0, 51}},
        {"rate off", "RG:MINTIMELIMIT", "2565", {1, 0, 1, 0, 5, 10, 0, 51}},
        {"pattern off", "RG:PATTERN", "0", {1, 0, 0, 0, 5, 10, 0, 51}},
        {"auto-clean on", "HMO:AutoClean", "8", {1, 1, 0, 0, 5, 10, 0, 51}},
        {"enable off", "RG:ENABLE", "0", {0, 0, 1, 1, 2, 3, 1, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszArguments);
        const ChildResult set = Ctl(std::string("set ") + c.pszArguments);
        ASSERT_EQ(0u, set.dwExitCode) << set.err;
        EXPECT_EQ(c.pszStored, RawGet(c.pszKey));
        const DetectionSettings got = ModuleSettings();
        // Compares all the fields at once; the message prints them one by one, since a failed
        // memcmp would not tell which differs.
        EXPECT_EQ(0, std::memcmp(&c.expected, &got, sizeof(got)))
            << got.bEnabled << got.bAutoClean << got.bPatternCheck << got.bRateCheck << " " << got.nRateCount << "/"
            << got.nRateSeconds << " " << got.bRecipientCheck << " " << got.nRecipientLimit;
    }
}

// The module acts on what was set: a limit of at most 5 stops an e-mail to
// six, and 50 lets it go.
TEST_F(CtlSettings, TheModuleActsOnWhatWasSet)
{
    ravelgate::ScopedLibrary module(LoadLibraryA((BinFolder() + "Tolvaran.dll").c_str()));
    ASSERT_TRUE(module);
    const auto pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
        reinterpret_cast<void *>(GetProcAddress(module.Get(), RAVELGATE_EXPORT_VERDICT)));
    ASSERT_NE(nullptr, pfnVerdict);
    ravelmail::MailMessage message;
    ravelbase::Failure failure;
    ASSERT_TRUE(ravelmail::ParseMailMessage(MailText(1710987265, "Six", "to six people", 6), 0, message, &failure));
    auto verdict = [&] {
        ravelgate::ComPtr<MailItem> item;
        EXPECT_EQ(S_OK, ravelmail::CreateHostMailItem(message, item.Receive()));
        return pfnVerdict(item.Get(), nullptr, 1);
    };
    ASSERT_EQ(0u, Ctl("set max-recipients 5").dwExitCode);
    EXPECT_EQ(3, verdict());
    ASSERT_EQ(0u, Ctl("set max-recipients 50").dwExitCode);
    EXPECT_EQ(1, verdict());
    ASSERT_EQ(0u, Ctl("set max-recipients 6").dwExitCode);
    EXPECT_EQ(1, verdict()) << "at most 6 lets six go";
}

TEST_F(CtlSettings, BadNamesAndValuesAreRefusedAndNothingIsWritten)
{
    struct Case
    {
        const char *pszArguments;
        DWORD dwExit;
        const char *pszSaid;
    } cases[] = {
        {"set rate 1/10s", 2, "rate: N must be 2 to 21"},
        {"set rate 5/300s", 2, "rate: T must be 0 to 255 seconds"},
        {"set max-recipients lots", 2, "max-recipients takes the most recipients"},
        {"set max-recipients 0", 2,
         "max-recipients 0 would stop every e-mail that has a recipient; the least is 1 (an e-mail to two or more "
         "stops), and 'set max-recipients off' turns the test off; nothing was written"},
        {"set max-recipient 5", 2,
         "unknown setting 'max-recipient'; known: enable, auto-clean, pattern, rate, "
         "max-recipients"},
        {"get colour", 2, "unknown setting 'colour'"},
        {"set rate", 2, "usage: ravelctl set NAME VALUE"},
        {"frobnicate", 2, "unknown command frobnicate"},
    };
    const std::string before = RawGet("RG:MINTIMELIMIT") + RawGet("RG:MAXRCPT");
    for (const Case &c : cases) {
        const ChildResult result = Ctl(c.pszArguments);
        EXPECT_EQ(c.dwExit, result.dwExitCode) << c.pszArguments;
        EXPECT_NE(std::string::npos, result.err.find(c.pszSaid)) << c.pszArguments << ": " << result.err;
    }
    EXPECT_EQ(before, RawGet("RG:MINTIMELIMIT") + RawGet("RG:MAXRCPT"));
}

TEST_F(CtlSettings, SettingsDecodeEveryValueAndSayWhatIsADefault)
{
    ASSERT_EQ(0u, Ctl("raw set RG:MINTIMELIMIT 0x10A05").dwExitCode);
    ASSERT_EQ(0u, Ctl("raw unset RG:MAXRCPT").dwExitCode);
    const ChildResult json = Ctl("settings --json");
    ASSERT_EQ(0u, json.dwExitCode) << json.err;
    EXPECT_EQ("", json.err) << "a registered store gives no warning";
    const size_t nRate = json.out.find("\"name\":\"rate\"");
    EXPECT_EQ(68101, JsonNumber(json.out, "stored", nRate));
    EXPECT_EQ("on: 5 e-mails within 10 s stop the 5th (at most 4 within 10 s)", JsonText(json.out, "meaning", nRate));
    const size_t nRecipients = json.out.find("\"name\":\"max-recipients\"");
    EXPECT_EQ("null", JsonRaw(json.out, "stored", nRecipients));
    EXPECT_EQ("true", JsonRaw(json.out, "default", nRecipients));
    EXPECT_EQ(10, JsonNumber(json.out, "recipient_limit", json.out.find("\"effective\"")));

    const ChildResult one = Ctl("get rate");
    EXPECT_NE(std::string::npos, one.out.find("rate            RG:MINTIMELIMIT  stored 0x00010A05 (68101)")) << one.out;
    const ChildResult text = Ctl("settings");
    EXPECT_NE(std::string::npos, text.out.find("absent, default 0x0001000A (65546)")) << text.out;
}

// The store's key as it is, emptied or removed for a test and put back
// value by value afterwards.
class CtlRawStorage : public CtlProcess
{
protected:
    static constexpr const char *kKey = "Software\\Ravelgate\\Settings";

    struct Saved
    {
        std::string name;
        DWORD dwType;
        std::vector<BYTE> data;
    };

    void SetUp() override
    {
        CtlProcess::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ravelgate::ScopedRegistryKey key;
        m_bHad = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, key.Receive()) == ERROR_SUCCESS;
        for (DWORD i = 0; m_bHad; ++i) {
            char szName[256];
            DWORD cchName = sizeof(szName);
            BYTE data[4096];
            DWORD cb = sizeof(data);
            Saved saved;
            if (RegEnumValueA(key.Get(), i, szName, &cchName, nullptr, &saved.dwType, data, &cb) != ERROR_SUCCESS)
                break;
            saved.name.assign(szName, cchName);
            saved.data.assign(data, data + cb);
            m_saved.push_back(saved);
        }
    }

    void TearDown() override
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
        if (m_bHad) {
            ravelgate::ScopedRegistryKey key;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(),
                                nullptr) == ERROR_SUCCESS)
                for (const Saved &saved : m_saved)
                    RegSetValueExA(key.Get(), saved.name.c_str(), 0, saved.dwType, saved.data.data(),
                                   static_cast<DWORD>(saved.data.size()));
        }
        CtlProcess::TearDown();
    }

    // The key made again with just these values (none: an empty key).
    void Only(const std::vector<std::pair<const char *, DWORD>> &values, bool bKey = true)
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
        if (!bKey)
            return;
        ravelgate::ScopedRegistryKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                                 key.Receive(), nullptr));
        for (const auto &value : values)
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Get(), value.first, 0, REG_DWORD,
                                                    reinterpret_cast<const BYTE *>(&value.second), sizeof(DWORD)));
    }

    bool m_bHad = false;
    std::vector<Saved> m_saved;
};

// An empty list is said to be one, with what the module makes of it;
// numbers stay the decimal that "raw set" takes back.
TEST_F(CtlRawStorage, ListSaysWhatIsStoredAndEmptyIsNoSilence)
{
    struct Case
    {
        const char *pszName;
        std::vector<std::pair<const char *, DWORD>> values;
        bool bKey;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty key",
         {},
         true,
         {"No values are stored: HKCU\\Software\\Ravelgate\\Settings is there but empty, so the module uses its "
          "defaults for each (and the store writes none, the key being the user's)."}},
        {"no key",
         {},
         false,
         {"No values are stored: HKCU\\Software\\Ravelgate\\Settings does not exist yet; the store writes the "
          "product's values the first time it is used."}},
        {"values",
         {{"HMO:AutoClean", 0xFFFFFFF7}, {"RG:MAXRCPT", 0x10033}},
         true,
         {"HMO:AutoClean=-9", "RG:MAXRCPT=65587"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        Only(c.values, c.bKey);
        const ChildResult list = Ctl("raw list");
        EXPECT_EQ(0u, list.dwExitCode) << list.err;
        std::vector<std::string> lines = OutputLines(list.out);
        EXPECT_EQ(c.lines, lines) << list.out;
        if (c.values.empty()) {
            // For scripts an empty list stays a list.
            const ChildResult json = Ctl("raw list --json");
            EXPECT_EQ(std::vector<std::string>{"{\"values\":[]}"}, OutputLines(json.out));
        }
    }
    const ChildResult get = Ctl("raw get RG:MAXRCPT");
    EXPECT_EQ("65587", OutputLines(get.out).at(0));
}

// Without a registered store the module runs on its defaults: said, and
// nothing can be set.
class CtlWithoutStore : public CtlProcess
{
};

// Relies on no store being registered on the machine; the base fixture neither registers nor
// removes one.
TEST_F(CtlWithoutStore, SettingsWarnAndShowTheDefaultsAndSetFails)
{
    const ChildResult settings = Ctl("settings --json");
    EXPECT_EQ(0u, settings.dwExitCode) << settings.err;
    EXPECT_NE(std::string::npos, settings.err.find("warning: no settings store is registered")) << settings.err;
    EXPECT_EQ("false", JsonRaw(settings.out, "store"));
    // The 3 seconds come from the module's default rate, 0x10302: on, 3 seconds, 2 e-mails.
    EXPECT_EQ(3, JsonNumber(settings.out, "rate_seconds"));
    const ChildResult set = Ctl("set rate 5/10s");
    // Showing the settings succeeds with a warning, while changing one fails, as there is nowhere
    // to keep it.
    EXPECT_EQ(1u, set.dwExitCode);
    EXPECT_NE(std::string::npos, set.err.find("the settings store cannot be created")) << set.err;
}

// Saves the auto-mode value of the real machine before a test and puts it back afterwards. The
// tests write under HKEY_LOCAL_MACHINE, so they need the rights to do so.
class CtlAutoMode : public CtlProcess
{
protected:
    void SetUp() override
    {
        CtlProcess::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // What is there now, to put back.
        ravelgate::ScopedRegistryKey regKey;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, KEY_QUERY_VALUE, regKey.Receive()) ==
            ERROR_SUCCESS) {
            BYTE data[512];
            DWORD cb = sizeof(data);
            if (RegQueryValueExA(regKey.Get(), kAutoModeValueName, nullptr, &m_dwType, data, &cb) == ERROR_SUCCESS) {
                // The query has set cb to the real length, so only the bytes in use are kept.
                m_saved.assign(data, data + cb);
                m_bHad = true;
            }
            regKey.Reset();
        }
    }
    void TearDown() override
    {
        ravelgate::ScopedRegistryKey regKey;
        // RegCreateKeyExA opens the key or makes it again, so the value can go back even if the
        // key is gone by then.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            regKey.Receive(), nullptr) == ERROR_SUCCESS) {
            if (m_bHad)
                RegSetValueExA(regKey.Get(), kAutoModeValueName, 0, m_dwType, m_saved.data(),
                               static_cast<DWORD>(m_saved.size()));
            else
                RegDeleteValueA(regKey.Get(), kAutoModeValueName);
            regKey.Reset();
        }
        CtlProcess::TearDown();
    }

    bool m_bHad = false;
    // Kept with the bytes so that the value returns with the same registry type.
    DWORD m_dwType = 0;
    std::vector<BYTE> m_saved;
};

TEST_F(CtlAutoMode, TellsAnsweredAbsentAndTamperedAndClearAsksAgain)
{
    // Clears whatever answer the machine already had, so that the test starts from a known absent
    // state.
    ASSERT_EQ(0u, Ctl("automode clear").dwExitCode);
    EXPECT_EQ("absent", JsonText(Ctl("automode --json").out, "state"));
    EXPECT_FALSE(IsAutoModeSet());

    // The record is written by the module's code in this process and read by ravelctl in another,
    // so the two must agree on its format.
    ASSERT_TRUE(SetAutoMode(1));
    ChildResult result = Ctl("automode --json");
    EXPECT_EQ("answered", JsonText(result.out, "state")) << result.out;
    EXPECT_EQ("false", JsonRaw(result.out, "module_asks"));

    // One byte of the protected record changed: the digest no longer fits.
    ravelgate::ScopedRegistryKey regKey;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                           regKey.Receive()));
    BYTE data[512];
    DWORD cb = sizeof(data);
    DWORD dwType = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(regKey.Get(), kAutoModeValueName, nullptr, &dwType, data, &cb));
    // XOR with a nonzero value is sure to change the byte, while the length and type stay the
    // same, so only the content can give the change away.
    data[cb - 1] ^= 0x5A;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(regKey.Get(), kAutoModeValueName, 0, dwType, data, cb));
    regKey.Reset();
    EXPECT_FALSE(IsAutoModeSet()) << "the module trusts the changed record";
    result = Ctl("automode");
    EXPECT_NE(std::string::npos, result.out.find("tampered")) << result.out;
    EXPECT_EQ("tampered", JsonText(Ctl("automode --json").out, "state"));

    result = Ctl("automode clear --json");
    EXPECT_EQ(0u, result.dwExitCode) << result.err;
    // Clearing reports the state it found, and it works on a tampered record as well as on a good
    // one.
    EXPECT_EQ("tampered", JsonText(result.out, "was"));
    EXPECT_EQ("absent", JsonText(Ctl("automode --json").out, "state"));
}

} // namespace
