/*
 * Translates between the words a person types, the packed 32-bit numbers the settings store keeps,
 * and sentences that explain them. FindSetting picks an entry of the shared table, whose key then
 * drives reading, encoding and explaining. SettingsStoreSession must be opened successfully before
 * Read or Write, as both use its store pointer unchecked. A change runs Read, EncodeSetting, Write
 * in that order, because the new number may keep bits of the current one.
 */
#include "suite/ctl/settings_access.h"

#include "detection/component.h"
#include "detection/history_region.h"
#include "support/com_ptr.h"
#include "support/text_routines.h"
#include "support/unique_resource.h"

#include "suite/settings_store/settings_values.h"
#include "suite/explain/verdict_explanation.h"

#include <ravelgate/ravelgate.h>

#include <cerrno>
#include <cstdlib>

using namespace ravelgate;

namespace ravelctl {

// The defaults use the layout EncodeSetting writes, with bit 16 as the switch. 0x00010302 is the
// rate test on with T = 3 and N = 2; 0x0001000A is the recipient test on with a limit of 10. The
// array order is also the order in which the settings are listed.
const SettingName kSettingNames[kSettingCount] = {
    {"enable", RAVELGATE_KEY_ENABLE, 1},
    {"auto-clean", RAVELGATE_KEY_AUTOCLEAN, 0},
    {"pattern", RAVELGATE_KEY_PATTERN, 1},
    {"rate", RAVELGATE_KEY_MINTIMELIMIT, 0x00010302},
    {"max-recipients", RAVELGATE_KEY_MAXRCPT, 0x0001000A},
};

// Accepts the short name or the store's key, matched exactly and with case. The pointer returned
// leads into the static table, so it stays valid and must not be freed.
const SettingName *FindSetting(const std::string &name)
{
    for (const SettingName &setting : kSettingNames)
        if (name == setting.pszName || name == setting.pszKey)
            return &setting;
    return nullptr;
}

std::string KnownSettingNames()
{
    std::string names;
    for (const SettingName &setting : kSettingNames)
        names += std::string(names.empty() ? "" : ", ") + setting.pszName;
    return names;
}

namespace {

std::string RateMeaning(const DetectionSettings &s)
{
    if (!s.bRateCheck)
        return "send-rate test off";
    const INT32 n = s.nRateCount;
    const std::string within = " within " + std::to_string(s.nRateSeconds) + " s";
    // The history holds kHistoryCapacity earlier e-mails and the one being judged makes one more,
    // so a higher count can never be reached.
    if (n == 0 || n > kHistoryCapacity + 1)
        return "on, but a count of " + std::to_string(n) + " never fires";
    // Handled apart because the general sentence below would speak of "at most 0".
    if (n == 1)
        return "on, count 1: every e-mail after another one fires";
    // For N = 5 and T = 10 this says that 5 e-mails within 10 s stop the fifth, and that at most 4
    // get through in that time.
    return "on: " + std::to_string(n) + " e-mails" + within + " stop the " +
           ravelexplain::Ordinal(static_cast<UINT32>(n)) + " (at most " + std::to_string(n - 1) + within + ")";
}

std::string RecipientMeaning(const DetectionSettings &s)
{
    if (!s.bRecipientCheck)
        return "recipient test off";
    const INT32 nLimit = s.nRecipientLimit;
    // Limits of 1 and below need their own sentence, since "more than 0 recipients" would be an
    // awkward way to say every e-mail with one. A limit of 51 gives "more than 50 recipients ...
    // (51 or more)".
    if (nLimit <= 1)
        return "on: every e-mail with a recipient fires (limit " + std::to_string(nLimit) + ")";
    return "on: more than " + std::to_string(nLimit - 1) + " recipients stop an e-mail (" + std::to_string(nLimit) +
           " or more)";
}

// "1" and "0" only where the value is a switch; elsewhere they are numbers.
bool OnOff(const std::string &word, bool *pbOn, bool bDigits = true)
{
    // The return value tells whether the word was understood; the switch itself goes to *pbOn,
    // which is left alone when it was not.
    if (word == "on" || word == "yes" || (bDigits && word == "1")) {
        *pbOn = true;
        return true;
    }
    if (word == "off" || word == "no" || (bDigits && word == "0")) {
        *pbOn = false;
        return true;
    }
    return false;
}

bool WholeNumber(const std::string &text, long nLow, long nHigh, long *pValue)
{
    // Nine digits at most keep the number below the 32-bit limit of long, so strtol cannot
    // overflow. The digit check also turns away signs, spaces and hex.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < nLow || v > nHigh)
        return false;
    *pValue = v;
    return true;
}

} // namespace

std::string SettingMeaning(const SettingName &setting, LONG v)
{
    DetectionSettings s = DefaultDetectionSettings();
    // Decoding goes into a full set of defaults, and the branches below read only the fields
    // belonging to this key.
    DecodeSettingValue(setting.pszKey, v, &s);
    const std::string key = setting.pszKey;
    if (key == RAVELGATE_KEY_ENABLE)
        return s.bEnabled ? "feature on" : "feature off: no e-mail is judged";
    if (key == RAVELGATE_KEY_AUTOCLEAN)
        return s.bAutoClean ? "automatic clean on: a detection stops the e-mail without asking"
                            : "automatic clean off: a detection asks the user";
    if (key == RAVELGATE_KEY_PATTERN)
        return s.bPatternCheck ? "similar-mail test on" : "similar-mail test off";
    if (key == RAVELGATE_KEY_MINTIMELIMIT)
        return RateMeaning(s);
    // Of the five keys only max-recipients is left here; a sixth table entry would need a branch
    // of its own above.
    return RecipientMeaning(s);
}

SettingsStoreSession::SettingsStoreSession() = default;

SettingsStoreSession::~SettingsStoreSession() = default;

bool SettingsStoreSession::Open(ravelbase::Failure *pFailure)
{
    const HRESULT hr = CreateComponent(CLSID_SettingsStore, IID_SettingsStore, m_pStore.ReceiveVoid());
    // A success code with no pointer counts as a failure too, so that a session reported as open
    // has a store behind it.
    if (FAILED(hr) || !m_pStore) {
        char sz[80];
        wsprintfA(sz, "the settings store cannot be created (0x%08lX)", static_cast<unsigned long>(hr));
        return ravelbase::Fail(pFailure, sz, static_cast<unsigned long>(hr));
    }
    return true;
}

StoredValue SettingsStoreSession::Read(const char *pszKey)
{
    StoredValue value;
    ravelgate::ScopedBstr key(AnsiToBstr(pszKey));
    ravelgate::ScopedVariant variant;
    LONG nStatus = 0;
    const HRESULT hr = m_pStore->GetValue(key.Get(), variant.Get(), &nStatus);
    // The store reports through both the HRESULT and the status. If either is bad, the value goes
    // back as absent, with source None.
    if (FAILED(hr) || nStatus != 0)
        return value;
    value.bPresent = true;
    // The store answers with a policy's value and does not say whose it is:
    // asked of the policy keys themselves.
    settings::Value policy;
    value.source = settings::ReadPolicyValue(key.Get(), &policy);
    // Only a VT_I4 is taken as supplied. Anything else stays present but not supplied, with its
    // type number kept in other for the messages.
    if (V_VT(variant.Get()) == VT_I4) {
        value.bSupplied = true;
        value.v = V_I4(variant.Get());
    } else {
        value.other = "a value of type " + std::to_string(V_VT(variant.Get())) + ", which the module ignores";
    }
    return value;
}

bool SettingsStoreSession::Write(const char *pszKey, LONG v, ravelbase::Failure *pFailure)
{
    SettingsStore *pStore = m_pStore.Get();
    ravelgate::ScopedBstr key(AnsiToBstr(pszKey));
    ravelgate::ScopedVariant variant;
    V_VT(variant.Get()) = VT_I4;
    V_I4(variant.Get()) = v;
    LONG nStatus = 0;
    HRESULT hr = pStore->SetValue(key.Get(), variant.Get(), &nStatus);
    // Looked at before the HRESULT, so that a policy refusal is named as such even if the call
    // also reports failure.
    if (nStatus == settings::StatusSetByPolicy)
        return ravelbase::Fail(pFailure, std::string(pszKey) + " is set by policy; the store changed nothing");
    if (FAILED(hr) || nStatus != 0)
        return ravelbase::Fail(pFailure, "the store refused the value (status " + std::to_string(nStatus) + ")");
    // SetValue alone is not the end of it: success is reported only after Save has gone through,
    // and Save has the same two ways of refusing.
    hr = pStore->Save(&nStatus);
    if (nStatus == settings::StatusSetByPolicy)
        return ravelbase::Fail(pFailure, std::string(pszKey) + " is set by policy; the store changed nothing");
    if (FAILED(hr) || nStatus != 0)
        return ravelbase::Fail(pFailure, "the store could not save (status " + std::to_string(nStatus) + ")");
    return true;
}

bool SettingsStoreRegistered()
{
    wchar_t szClass[40] = {};
    // A GUID in text form takes 38 characters and a terminator, so 40 is enough; the function
    // returns 0 when the buffer is too small.
    if (!StringFromGUID2(CLSID_SettingsStore, szClass, 40))
        return false;
    char szPath[80];
    wsprintfA(szPath, "CLSID\\%ls", szClass);
    ravelgate::ScopedRegistryKey key;
    // Only the presence of the class key is tested. Creating the store can still fail, which Open
    // reports.
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, szPath, 0, KEY_QUERY_VALUE, key.Receive()) == ERROR_SUCCESS;
}

bool EncodeSetting(const SettingName &setting, const std::string &words, const StoredValue &current, LONG *pValue,
                   ravelbase::Failure *pFailure)
{
    const std::string key = setting.pszKey;
    // The bits to keep come from the current number, or from the default if the store supplied
    // none. So "rate on" with nothing stored gives the default 2 in 3 s.
    const LONG vBase = current.bSupplied ? current.v : setting.nDefault;
    bool bOn = false;
    if (key == RAVELGATE_KEY_ENABLE || key == RAVELGATE_KEY_PATTERN) {
        if (!OnOff(words, &bOn))
            return ravelbase::Fail(pFailure, std::string(setting.pszName) + " takes on or off, not '" + words + "'");
        *pValue = bOn ? 1 : 0;
        return true;
    }
    if (key == RAVELGATE_KEY_AUTOCLEAN) {
        // If bit 3 (8) is the switch, a current 5 becomes 13 with "on", and 13 goes back to 5 with
        // "off".
        if (!OnOff(words, &bOn))
            return ravelbase::Fail(pFailure, "auto-clean takes on or off, not '" + words + "'");
        // Only bit 3 is ours; the other bits belong to other parts of the product.
        *pValue = bOn ? (vBase | RAVELGATE_AUTOCLEAN_BIT) : (vBase & ~static_cast<LONG>(RAVELGATE_AUTOCLEAN_BIT));
        return true;
    }
    // The low 16 bits hold the test's numbers. Keeping them lets a test be switched off and on
    // again without losing its setup: 0x00010302 becomes 0x00000302 and back.
    const LONG vLow = vBase & 0xFFFF;
    // Digits are not taken as a switch here, so "max-recipients 1" means one recipient, not "on".
    if (OnOff(words, &bOn, false)) {
        *pValue = (bOn ? 0x10000 : 0) | vLow;
        return true;
    }
    if (key == RAVELGATE_KEY_MINTIMELIMIT) {
        // N/Ts: N e-mails (this one included) within T seconds.
        const size_t nSlash = words.find('/');
        std::string count = words.substr(0, nSlash);
        std::string seconds = nSlash == std::string::npos ? "" : words.substr(nSlash + 1);
        if (!seconds.empty() && seconds.back() == 's')
            seconds.pop_back();
        long n = 0;
        long t = 0;
        // Without a slash, count holds the whole text, so the slash is checked first. The final
        // "s" is optional, but "5/" fails because the seconds are empty.
        if (nSlash == std::string::npos || !WholeNumber(count, 0, 0x7FFFFFFF, &n) ||
            !WholeNumber(seconds, 0, 0x7FFFFFFF, &t))
            return ravelbase::Fail(pFailure,
                                   "rate takes N/Ts (e.g. 5/10s: the 5th e-mail within 10 s stops), on or off, not '" +
                                       words + "'");
        if (n < 2 || n > kHistoryCapacity + 1)
            return ravelbase::Fail(pFailure,
                                   "rate: N must be 2 to 21 (the history holds 20 e-mails before this one), not " +
                                       std::to_string(n));
        // T sits in bits 8 to 15, and 256 would spill into the switch at bit 16. In range, 5/10s
        // packs to 0x10000 | 0xA00 | 5 = 0x10A05.
        if (t > 255)
            return ravelbase::Fail(pFailure, "rate: T must be 0 to 255 seconds (one byte of the stored value), not " +
                                                 std::to_string(t));
        *pValue = 0x10000 | (t << 8) | n;
        return true;
    }
    long m = 0;
    // The limit stored is one more than the number typed, so 65534 is the highest that fits below
    // bit 16. Typing 50 gives a limit of 51, stored as 0x10033.
    if (!WholeNumber(words, 0, 0xFFFE, &m))
        return ravelbase::Fail(
            pFailure,
            "max-recipients takes the most recipients an e-mail may have (1 to 65534), on or off, not '" + words + "'");
    // Stored as a limit of 1, 0 would stop every e-mail that has a recipient:
    // not what anyone typing 0 ("no limit"?) means.
    if (m == 0)
        return ravelbase::Fail(
            pFailure, "max-recipients 0 would stop every e-mail that has a recipient; the least is 1 (an e-mail to two "
                      "or more stops), and 'set max-recipients off' turns the test off");
    // The module stops an e-mail at the stored limit or more.
    *pValue = 0x10000 | (m + 1);
    return true;
}

} // namespace ravelctl
