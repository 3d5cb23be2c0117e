/*
 * Runs a table of raw mail header texts through DecodeHeaderText and compares the resulting bytes.
 * A row gives its expectation either as wide text, which HeaderTextFromWide turns into the host's
 * form at run time, or as bytes to be matched exactly. The rows cover well-formed encoded words,
 * words that must be joined, raw header text, and malformed words, which have to come back
 * unchanged rather than half decoded.
 */
#include <gtest/gtest.h>

#include "ansi_text.h"
#include "suite/mail/rfc2047.h"

#include <ostream>
#include <string>

using ravelmail::DecodeHeaderText;

namespace {

struct EncodedWordCase
{
    // Also becomes part of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char *pszName;
    const char *pszInput;
    const wchar_t *pszExpectedWide; // compared as the hosts hand it over (HeaderTextFromWide)
    const char *pszExpectedBytes;   // used when pszExpectedWide is null
};

// Test names in CTest show the case, not its bytes.
void PrintTo(const EncodedWordCase &c, std::ostream *os)
{
    *os << c.pszName;
}

// CharacterSplitAcrossWords needs the bytes joined before charset conversion: the first word gives
// 4B C3, the second B6 6C 6E, and the o-umlaut is C3 B6 across the two. Some literals are split on
// purpose: "?q?" directly followed by "?=" would contain the trigraph for '#', and an 'e' right
// after \x9F would be read as another hex digit.
const EncodedWordCase kCases[] = {
    {"BEncodingUtf8", "=?utf-8?B?R3LDvMOfZQ==?=", L"Gr\u00fc\u00dfe", nullptr},
    {"QEncodingLatin1Underscore", "=?iso-8859-1?Q?caf=E9_au_lait?=", L"caf\u00e9 au lait", nullptr},
    {"LowerCaseEncodingLetter", "=?UTF-8?q?caf=c3=a9?=", L"caf\u00e9", nullptr},
    {"AdjacentWordsJoined", "=?utf-8?q?ab?= =?utf-8?q?cd?=", nullptr, "abcd"},
    {"AdjacentWordsAcrossFolding", "=?utf-8?q?ab?= \t  =?utf-8?q?cd?=", nullptr, "abcd"},
    {"CharacterSplitAcrossWords", "=?UTF-8?B?S8M=?= =?UTF-8?B?tmxu?=", L"K\u00f6ln", nullptr},
    {"AdjacentWordsOfTwoCharsets", "=?iso-8859-1?q?=E9?= =?utf-8?q?=C3=A9?=", L"\u00e9\u00e9", nullptr},
    {"PlainTextAroundWordKept", "Re: =?utf-8?q?caf=C3=A9?= today", L"Re: caf\u00e9 today", nullptr},
    {"SpaceBeforePlainWordKept", "=?utf-8?q?a?= b =?utf-8?q?c?=", nullptr, "a b c"},
    {"LanguageSuffixIgnored", "=?utf-8*de?q?gr=C3=BC=C3=9Fe?=", L"gr\u00fc\u00dfe", nullptr},
    {"Koi8R", "=?koi8-r?B?8NLJ18XU?=", L"\u041f\u0440\u0438\u0432\u0435\u0442", nullptr},
    {"Windows1252", "=?windows-1252?q?=80_5?=", L"\u20ac 5", nullptr},
    {"UnknownCharsetBytesAsTheyAre", "=?x-unknown?q?abc=E9?=", nullptr, "abc\xE9"},
    {"EmptyEncodedText",
     "a =?utf-8?q?"
     "?= b",
     nullptr, "a  b"},
    {"BadQEscapeLeftAsIs", "=?utf-8?q?caf=G9?=", nullptr, "=?utf-8?q?caf=G9?="},
    {"TruncatedQEscapeLeftAsIs", "=?utf-8?q?caf=E?=", nullptr, "=?utf-8?q?caf=E?="},
    {"BadBase64LeftAsIs", "=?utf-8?b?R3L*?=", nullptr, "=?utf-8?b?R3L*?="},
    {"Base64WithoutPaddingLeftAsIs", "=?utf-8?b?R3LDvMOfZQ?=", nullptr, "=?utf-8?b?R3LDvMOfZQ?="},
    {"UnknownEncodingLeftAsIs", "=?utf-8?x?abc?=", nullptr, "=?utf-8?x?abc?="},
    {"UnterminatedWordLeftAsIs", "=?utf-8?q?abc", nullptr, "=?utf-8?q?abc"},
    {"SpaceInsideWordLeftAsIs", "=?utf-8?q?a b?=", nullptr, "=?utf-8?q?a b?="},
    {"MissingCharsetLeftAsIs",
     "=?"
     "?q?abc?=",
     nullptr,
     "=?"
     "?q?abc?="},
    {"RawUtf8HeaderText",
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     L"Gr\u00fc\u00dfe", nullptr},
    {"RawLatin1HeaderTextAsItIs", "caf\xE9", nullptr, "caf\xE9"},
    // Scripts the ANSI code page may lack: every character kept.
    {"Iso2022Jp", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", L"\u65e5\u672c\u8a9e", nullptr},
    {"Iso2022JpHalfWidthKatakana", "=?iso-2022-jp?q?=1B(I12=1B(B?=", L"\uff71\uff72", nullptr},
    {"Utf8Japanese", "=?UTF-8?B?5pel5pys6Kqe?=", L"\u65e5\u672c\u8a9e", nullptr},
    {"LatinAndJapaneseTogether",
     "=?utf-8?q?Gr=C3=BC=C3=9Fe?= =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", L"Gr\u00fc\u00dfe\u65e5\u672c", nullptr},
    {"RawUtf8Japanese", "Re: \xE6\x97\xA5\xE6\x9C\xAC", L"Re: \u65e5\u672c", nullptr},
    {"BrokenIso2022JpAsItIs", "=?iso-2022-jp?q?=1B$Bx?=", nullptr, "\x1B$Bx"},
};

class EncodedWords : public testing::TestWithParam<EncodedWordCase>
{
};

TEST_P(EncodedWords, DecodeToAnsi)
{
    const EncodedWordCase &c = GetParam();
    // Each row must fill one of the two expectations; with both null, a string would be built from
    // a null pointer.
    const std::string expected = c.pszExpectedWide ? HeaderTextFromWide(c.pszExpectedWide) : c.pszExpectedBytes;
    // The input is streamed because PrintTo shows only the case name, which would not tell what
    // was decoded.
    EXPECT_EQ(expected, DecodeHeaderText(c.pszInput)) << c.pszInput;
}

INSTANTIATE_TEST_SUITE_P(Rfc2047, EncodedWords, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EncodedWordCase> &info) {
                             return std::string(info.param.pszName);
                         });

} // namespace
