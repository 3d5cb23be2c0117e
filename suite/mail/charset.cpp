#include "suite/mail/charset.h"

#include "suite/mail/text_util.h"
#include "suite/base/text_conversion.h"

#include <cstdlib>
#include <cstring>

namespace ravelmail {
namespace {

constexpr UINT kUsAscii = 20127;
constexpr UINT kUtf8 = 65001;

struct CharsetName
{
    const char *pszName;
    UINT nCodePage;
};

// Names here must be lower-case, because the lookup compares them exactly with lowered input.
const CharsetName kCharsets[] = {
    {"utf-8", kUtf8},        {"utf8", kUtf8},        {"utf-7", 65000},
    {"us-ascii", kUsAscii},  {"ascii", kUsAscii},    {"ansi_x3.4-1968", kUsAscii},
    {"iso-8859-1", 28591},   {"iso8859-1", 28591},   {"latin1", 28591},
    {"l1", 28591},           {"iso-8859-2", 28592},  {"latin2", 28592},
    {"iso-8859-3", 28593},   {"iso-8859-4", 28594},  {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},   {"iso-8859-7", 28597},  {"iso-8859-8", 28598},
    {"iso-8859-8-i", 38598}, {"iso-8859-9", 28599},  {"latin5", 28599},
    {"iso-8859-11", 874},    {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
    {"latin-9", 28605},      {"windows-874", 874},   {"tis-620", 874},
    {"windows-1250", 1250},  {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253},  {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256},  {"windows-1257", 1257}, {"windows-1258", 1258},
    {"cp1250", 1250},        {"cp1251", 1251},       {"cp1252", 1252},
    {"cp1253", 1253},        {"cp1254", 1254},       {"cp1255", 1255},
    {"cp1256", 1256},        {"cp1257", 1257},       {"cp1258", 1258},
    {"koi8-r", 20866},       {"koi8-u", 21866},      {"ibm437", 437},
    {"cp437", 437},          {"ibm850", 850},        {"cp850", 850},
    {"ibm852", 852},         {"cp852", 852},         {"ibm866", 866},
    {"cp866", 866},          {"shift_jis", 932},     {"shift-jis", 932},
    {"sjis", 932},           {"x-sjis", 932},        {"windows-31j", 932},
    {"cp932", 932},          {"euc-jp", 20932},      {"iso-2022-jp", 50220},
    {"gb2312", 936},         {"gbk", 936},           {"cp936", 936},
    {"x-gbk", 936},          {"gb18030", 54936},     {"big5", 950},
    {"cp950", 950},          {"euc-kr", 949},        {"ks_c_5601-1987", 949},
    {"cp949", 949},          {"macintosh", 10000},   {"mac", 10000},
};

// Code pages that spell other characters with ASCII bytes.
bool IsSevenBitEncoding(UINT nCodePage)
{
    // Text in these encodings can be pure ASCII and still need converting: UTF-7 writes "+AOk-"
    // for U+00E9.
    return nCodePage == 65000 || (nCodePage >= 50220 && nCodePage <= 50229);
}

bool HasNonAscii(std::string_view bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// The bytes as ANSI text by way of their characters; false when they do
// not convert (with bExactly, also when some bytes are no character).
bool ConvertThroughWide(std::string_view bytes, UINT nCodePage, bool bExactly, std::string &out)
{
    out.clear();
    if (bytes.empty())
        return true;
    std::wstring wide;
    if (bExactly ? !ravelbase::WideFromCodePageExactly(bytes, nCodePage, &wide)
                 : (wide = ravelbase::WideFromCodePage(bytes, nCodePage)).empty())
        return false;
    out = ravelbase::AnsiFromWide(wide);
    return !out.empty();
}

} // namespace

UINT CodePageFromCharset(std::string_view charset)
{
    // "utf-8*en" carries an RFC 2231 language tag.
    const size_t nStar = charset.find('*');
    if (nStar != std::string_view::npos)
        charset = charset.substr(0, nStar);
    while (!charset.empty() && (charset.front() == ' ' || charset.front() == '\t'))
        charset.remove_prefix(1);
    while (!charset.empty() && (charset.back() == ' ' || charset.back() == '\t'))
        charset.remove_suffix(1);
    // No listed name exceeds 14 characters, so this limit cannot hide a table entry.
    if (charset.empty() || charset.size() > 40)
        return 0;

    const std::string lower = ToLowerAscii(charset);

    UINT nCodePage = 0;
    for (const CharsetName &entry : kCharsets) {
        if (lower == entry.pszName) {
            nCodePage = entry.nCodePage;
            break;
        }
    }
    // "windows-NNNN" and "cpNNNN" for the code pages not listed above.
    if (nCodePage == 0) {
        // Points into lower, which must stay unchanged while the digits are read.
        const char *pszDigits = nullptr;
        if (lower.compare(0, 8, "windows-") == 0)
            pszDigits = lower.c_str() + 8;
        else if (lower.compare(0, 2, "cp") == 0)
            pszDigits = lower.c_str() + 2;
        // Five digits at most keep the value at or below 99999, so it cannot overflow. "cp1361"
        // gives 1361; "cp12a" fails the digit test.
        if (pszDigits && *pszDigits && std::strlen(pszDigits) <= 5 &&
            std::strspn(pszDigits, "0123456789") == std::strlen(pszDigits))
            nCodePage = static_cast<UINT>(std::strtoul(pszDigits, nullptr, 10));
    }
    // Table results are checked too, since a listed code page may not be installed on this system.
    if (nCodePage == 0 || !IsValidCodePage(nCodePage))
        return 0;
    return nCodePage;
}

std::string ConvertToAnsi(std::string_view bytes, UINT nCodePage)
{
    // US-ASCII is a subset of every ANSI code page; mislabelled 8-bit bytes
    // are kept rather than stripped.
    if (nCodePage == 0 || nCodePage == kUsAscii || nCodePage == GetACP() ||
        (!HasNonAscii(bytes) && !IsSevenBitEncoding(nCodePage)))
        return std::string(bytes);
    std::string out;
    if (!ConvertThroughWide(bytes, nCodePage, false, out))
        return std::string(bytes);
    return out;
}

std::string RawHeaderTextToAnsi(std::string_view bytes)
{
    if (!HasNonAscii(bytes) || GetACP() == kUtf8)
        return std::string(bytes);
    std::string out;
    if (!ConvertThroughWide(bytes, kUtf8, true, out))
        return std::string(bytes);
    // UTF-8 whose characters the code page lacks stays UTF-8.
    if (!AnsiHoldsText(ravelbase::WideFromCodePage(bytes, kUtf8)))
        return std::string(bytes);
    return out;
}

namespace {

// ISO-2022-JP's JIS X 0208 rows and cells to Shift_JIS, by arithmetic; its
// half-width katakana (ESC ( I) to their single bytes.
bool Iso2022JpToShiftJis(std::string_view bytes, std::string &out)
{
    enum class Mode
    {
        Ascii,
        Jis0208,
        Katakana
    } mode = Mode::Ascii;
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B) {
            if (i + 2 >= bytes.size())
                return false;
            const std::string_view escape = bytes.substr(i + 1, 2);
            if (escape == "(B" || escape == "(J")
                mode = Mode::Ascii;
            else if (escape == "$@" || escape == "$B")
                mode = Mode::Jis0208;
            else if (escape == "(I")
                mode = Mode::Katakana;
            else
                return false;
            i += 3;
            continue;
        }
        if (c >= 0x80)
            return false; // no 8-bit byte belongs in it
        if (mode == Mode::Ascii || c < 0x21 || c > 0x7E) {
            out += static_cast<char>(c);
            ++i;
        } else if (mode == Mode::Katakana) {
            if (c > 0x5F)
                return false;
            out += static_cast<char>(c + 0x80);
            ++i;
        } else {
            if (i + 1 >= bytes.size())
                return false;
            const unsigned j1 = c;
            const unsigned j2 = static_cast<unsigned char>(bytes[i + 1]);
            if (j2 < 0x21 || j2 > 0x7E)
                return false;
            unsigned s1 = ((j1 + 1) >> 1) + 0x70;
            if (s1 >= 0xA0)
                s1 += 0x40;
            const unsigned s2 = (j1 & 1) ? j2 + (j2 >= 0x60 ? 0x20 : 0x1F) : j2 + 0x7E;
            out += static_cast<char>(s1);
            out += static_cast<char>(s2);
            i += 2;
        }
    }
    return true;
}

constexpr UINT kIso2022Jp = 50220;
constexpr UINT kShiftJis = 932;

} // namespace

UINT Iso2022JpCodePage(std::string_view charset)
{
    const std::string lower = ToLowerAscii(charset.substr(0, charset.find('*')));
    return lower == "iso-2022-jp" && IsValidCodePage(kShiftJis) ? kIso2022Jp : 0;
}

bool CharsetBytesToWide(std::string_view bytes, UINT nCodePage, std::wstring &wide)
{
    wide.clear();
    if (bytes.empty())
        return nCodePage != 0;
    if (nCodePage == kIso2022Jp && !IsValidCodePage(kIso2022Jp)) {
        std::string shiftJis;
        if (!Iso2022JpToShiftJis(bytes, shiftJis))
            return false;
        wide = ravelbase::WideFromCodePage(shiftJis, kShiftJis);
        return !wide.empty() || shiftJis.empty();
    }
    if (nCodePage == 0 || !IsValidCodePage(nCodePage))
        return false;
    wide = ravelbase::WideFromCodePage(bytes, nCodePage);
    return !wide.empty();
}

bool AnsiHoldsText(const std::wstring &wide)
{
    if (GetACP() == kUtf8)
        return true;
    for (size_t i = 0; i < wide.size();) {
        // One character at a time: U+FFFD is skipped, and a failed
        // conversion of the rest must not be blamed on it.
        size_t nEnd = wide.find(L'\xFFFD', i);
        if (nEnd == std::wstring::npos)
            nEnd = wide.size();
        if (nEnd > i) {
            BOOL bUsedDefault = FALSE;
            const int nWide = static_cast<int>(nEnd - i);
            if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data() + i, nWide, nullptr, 0, nullptr,
                                    &bUsedDefault) <= 0 ||
                bUsedDefault)
                return false;
        }
        i = nEnd + 1;
    }
    return true;
}

bool IsUtf8Text(std::string_view bytes)
{
    return HasNonAscii(bytes) && bytes.size() <= 0x7FFFFFF &&
           MultiByteToWideChar(kUtf8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) >
               0;
}

} // namespace ravelmail
