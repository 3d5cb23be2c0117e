// ravelsettings: reads and writes the settings store's values from the
// command line.
//   ravelsettings set KEY INT    store a number (decimal, or 0x hex)
//   ravelsettings get KEY        print the value
//   ravelsettings unset KEY      remove the value
//   ravelsettings list           print every value as KEY=VALUE
//   ravelsettings --version      print the version
// Exit codes: 0 done, 1 the store refused or has no such value, 2 usage.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings_values.h"

using namespace settings;

namespace {

const char kUsage[] = "usage: ravelsettings set KEY INT | get KEY | unset KEY | list | --version";

std::wstring Widen(const char *pszText)
{
    int cch = MultiByteToWideChar(CP_ACP, 0, pszText, -1, nullptr, 0);
    if (cch <= 0)
        return std::wstring();
    std::wstring text(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_ACP, 0, pszText, -1, &text[0], cch);
    text.resize(static_cast<size_t>(cch - 1));
    return text;
}

std::string Narrow(const std::wstring &text)
{
    int cb = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], cb, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(cb - 1));
    return narrow;
}

// A 32-bit number: signed decimal, or up to 0xFFFFFFFF in hex.
bool ParseNumber(const char *pszText, LONG *pValue)
{
    if (!*pszText)
        return false;
    char *pEnd = nullptr;
    errno = 0;
    // Decimal unless marked as hex: a leading zero is no octal marker here.
    const char *pszDigits = pszText[0] == '-' || pszText[0] == '+' ? pszText + 1 : pszText;
    int nBase = pszDigits[0] == '0' && (pszDigits[1] == 'x' || pszDigits[1] == 'X') ? 16 : 10;
    long long v = std::strtoll(pszText, &pEnd, nBase);
    if (errno != 0 || *pEnd != '\0' || v < -2147483648LL || v > 0xFFFFFFFFLL)
        return false;
    *pValue = static_cast<LONG>(static_cast<unsigned long>(v & 0xFFFFFFFFLL));
    return true;
}

std::string Render(const Value &value)
{
    if (value.vt == VT_I4)
        return std::to_string(value.lVal);
    return Narrow(value.text);
}

int Fail(LONG nStatus, const char *pszKey)
{
    if (nStatus == StatusMissing)
        std::fprintf(stderr, "ravelsettings: no value named %s\n", pszKey);
    else if (nStatus == StatusBadKey)
        std::fprintf(stderr, "ravelsettings: a key needs a name\n");
    else if (nStatus == StatusUnsupportedType)
        std::fprintf(stderr, "ravelsettings: %s is neither a number nor a text\n", pszKey);
    else
        std::fprintf(stderr, "ravelsettings: the registry refused access to %s\n", pszKey);
    return 1;
}

int Usage()
{
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage();
    std::string command = argv[1];

    if (command == "--version" && argc == 2) {
        std::printf("ravelsettings %s\n", RAVELGATE_VERSION);
        return 0;
    }
    if (command == "set" && argc == 4) {
        Value value;
        value.vt = VT_I4;
        if (!ParseNumber(argv[3], &value.lVal)) {
            std::fprintf(stderr, "ravelsettings: not a 32-bit number: %s\n", argv[3]);
            return 2;
        }
        LONG nStatus = WriteValue(Widen(argv[2]).c_str(), value);
        return nStatus == StatusOk ? 0 : Fail(nStatus, argv[2]);
    }
    if (command == "get" && argc == 3) {
        Value value;
        LONG nStatus = ReadValue(Widen(argv[2]).c_str(), &value);
        if (nStatus != StatusOk)
            return Fail(nStatus, argv[2]);
        std::printf("%s\n", Render(value).c_str());
        return 0;
    }
    if (command == "unset" && argc == 3) {
        LONG nStatus = DeleteValue(Widen(argv[2]).c_str());
        return nStatus == StatusOk ? 0 : Fail(nStatus, argv[2]);
    }
    if (command == "list" && argc == 2) {
        std::vector<NamedValue> values;
        LONG nStatus = ListValues(&values);
        if (nStatus != StatusOk)
            return Fail(nStatus, "the settings");
        for (const NamedValue &entry : values)
            std::printf("%s=%s\n", Narrow(entry.name).c_str(), Render(entry.value).c_str());
        return 0;
    }
    return Usage();
}
