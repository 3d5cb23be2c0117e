// Hosts and suite components register and look up the SDK's identifiers
// by their braced texts; a text that drifted from its GUID would make the
// module look in the wrong place.
#include <gtest/gtest.h>

#include <ravelgate/ravelgate.h>

#include <string>

namespace {

std::wstring Widen(const char *psz)
{
    return std::wstring(psz, psz + lstrlenA(psz));
}

std::wstring BracedText(REFGUID guid)
{
    wchar_t sz[40] = {};
    return StringFromGUID2(guid, sz, 40) == 39 ? std::wstring(sz) : std::wstring();
}

} // namespace

TEST(SdkIdentifiers, UiLibraryLocatorTextNamesItsClass)
{
    EXPECT_EQ(BracedText(CLSID_UiLibraryLocator), Widen(RAVELGATE_UI_LIBRARY_LOCATOR_TEXT));
}

TEST(SdkIdentifiers, CallerIdentityIsABracedGuidOf38Characters)
{
    ASSERT_EQ(lstrlenW(CallerIdentity), 38);
    EXPECT_EQ(std::wstring(CallerIdentity), Widen(RAVELGATE_CALLER_IDENTITY_TEXT));
    GUID guid = {};
    ASSERT_EQ(CLSIDFromString(const_cast<LPOLESTR>(CallerIdentity), &guid), S_OK);
    EXPECT_EQ(BracedText(guid), std::wstring(CallerIdentity));
}

TEST(SdkIdentifiers, EveryIdentifierIsDistinct)
{
    const GUID *ids[] = {&IID_MailItem,        &IID_SettingsStore, &IID_HtmlDialog,        &IID_HtmlDialogEvents,
                         &CLSID_SettingsStore, &CLSID_HtmlDialog,  &CLSID_UiLibraryLocator};
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i)
        for (size_t j = i + 1; j < sizeof ids / sizeof ids[0]; ++j)
            EXPECT_FALSE(IsEqualGUID(*ids[i], *ids[j])) << i << " and " << j;
}
