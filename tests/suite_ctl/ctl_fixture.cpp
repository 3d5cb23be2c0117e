/*
 * Runs the command-line tools as child processes while the test process holds the shared history
 * and reads or rewrites it directly. The base set-up attaches to the region, empties it and makes
 * a temporary folder; a test then stores a scene, runs a tool and compares its output with the
 * region. The second fixture builds on that with a registered settings store, whose previous
 * values it saves and puts back before the base cleans up. The free functions pick values out of
 * the tools' output and write e-mail text.
 */
#include "ctl_fixture.h"

#include <cstdio>
#include <ctime>

using namespace ravelgate;

void CtlProcess::SetUp()
{
    // TearDown runs even after a skip or a failed assertion here, so it has to cope with a null
    // m_history and an empty m_folder.
    if (!FileExists(BinFolder() + "ravelctl.exe"))
        GTEST_SKIP() << "ravelctl.exe not built";
    m_history = SendHistory::Instance();
    ASSERT_NE(nullptr, m_history);
    ASSERT_NE(nullptr, m_history->Header()) << "the shared region could not be mapped";
    StoreScene({});
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    m_folder = std::string(szTemp) + "ravelctl-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(m_folder.c_str(), nullptr);
}

void CtlProcess::TearDown()
{
    // RemoveDirectoryA takes only empty folders: files go first, then the listed folders from last
    // to first, so an inner one listed after its parent goes before it.
    for (const std::string &file : m_files)
        DeleteFileA(file.c_str());
    for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder)
        RemoveDirectoryA(folder->c_str());
    if (!m_folder.empty())
        RemoveDirectoryA(m_folder.c_str());
    if (m_history)
        StoreScene({});
}

ChildResult CtlProcess::Ctl(const std::string &arguments)
{
    return RunCommand("\"" + BinFolder() + "ravelctl.exe\" " + arguments, 120000);
}

ChildResult CtlProcess::Host(const std::string &arguments)
{
    return RunCommand("\"" + BinFolder() + "ravelhost.exe\" " + arguments, 120000);
}

// Copies the whole region under the mutex, slots behind the count included, so equal strings mean
// equal bytes throughout.
std::string CtlProcess::RegionBytes()
{
    EXPECT_TRUE(m_history->StatsMutex().Wait(INFINITE));
    std::string bytes(reinterpret_cast<const char *>(m_history->Header()), kHistoryRegionSize);
    m_history->StatsMutex().Release();
    return bytes;
}

void CtlProcess::StoreScene(const std::vector<SceneMail> &mails)
{
    ASSERT_TRUE(StoreMails(m_history, mails));
}

// Changes the count alone, without a range check, so a test can make it disagree with the slots,
// such as 55 or 0 over two stored e-mails.
void CtlProcess::SetCount(INT32 nCount)
{
    ASSERT_TRUE(m_history->StatsMutex().Wait(INFINITE));
    m_history->Header()->nCount = nCount;
    m_history->StatsMutex().Release();
}

std::string CtlProcess::WriteFile(const std::string &name, const std::string &text)
{
    const std::string path = m_folder + "\\" + name;
    // Binary mode, so the CRLF line ends in text reach the file as given.
    FILE *pFile = std::fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, pFile) << path;
    if (pFile) {
        std::fwrite(text.data(), 1, text.size(), pFile);
        std::fclose(pFile);
    }
    m_files.push_back(path);
    return path;
}

namespace {

// Paired by index with kDefaults; the bound of 5 in the set-up loop has to follow when a key is
// added.
const char *const kKeys[] = {"RG:ENABLE", "HMO:AutoClean", "RG:PATTERN", "RG:MINTIMELIMIT", "RG:MAXRCPT"};
const char *const kDefaults[] = {"1", "0", "1", "0x10302", "0x1000A"};

} // namespace

void CtlWithStore::SetUp()
{
    CtlProcess::SetUp();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string dll = BinFolder() + "RavelSettings.dll";
    if (!FileExists(dll))
        GTEST_SKIP() << "RavelSettings.dll not built";
    ASSERT_EQ(0u, RunCommand("regsvr32.exe /s \"" + dll + "\"").dwExitCode);
    m_bRegistered = true;
    for (size_t i = 0; i < 5; ++i) {
        Saved saved;
        saved.key = kKeys[i];
        const ChildResult previous = Ctl(std::string("raw get ") + kKeys[i]);
        saved.bHad = previous.dwExitCode == 0 && !OutputLines(previous.out).empty();
        if (saved.bHad)
            saved.value = OutputLines(previous.out)[0];
        // Listed before the default is written, so TearDown can restore this key even when the
        // assertion below ends the loop.
        m_saved.push_back(saved);
        ASSERT_EQ(0u, Ctl(std::string("raw set ") + kKeys[i] + " " + kDefaults[i]).dwExitCode) << kKeys[i];
    }
}

void CtlWithStore::TearDown()
{
    // Values go back while the store is still registered; a key that was absent is unset again.
    for (const Saved &saved : m_saved)
        Ctl(saved.bHad ? "raw set " + saved.key + " " + saved.value : "raw unset " + saved.key);
    if (m_bRegistered)
        RunCommand("regsvr32.exe /u /s \"" + BinFolder() + "RavelSettings.dll\"");
    CtlProcess::TearDown();
}

std::string CtlWithStore::RawGet(const char *pszKey)
{
    const ChildResult result = Ctl(std::string("raw get ") + pszKey);
    const std::vector<std::string> lines = OutputLines(result.out);
    return result.dwExitCode == 0 && !lines.empty() ? lines[0] : "(absent)";
}

// A text search, not a parser: it takes the first match at whatever depth. A string value keeps
// its quotes, and a key that is not found gives an empty string.
std::string JsonRaw(const std::string &json, const std::string &key, size_t nFrom)
{
    const std::string marker = "\"" + key + "\":";
    const size_t nAt = json.find(marker, nFrom);
    if (nAt == std::string::npos)
        return std::string();
    size_t i = nAt + marker.size();
    if (json[i] == '"') {
        size_t j = i + 1;
        // A backslash and the character after it are skipped as a pair, so an escaped quote does
        // not end the string.
        while (j < json.size() && json[j] != '"')
            j += json[j] == '\\' ? 2 : 1;
        return json.substr(i, j + 1 - i);
    }
    size_t j = i;
    while (j < json.size() && json[j] != ',' && json[j] != '}' && json[j] != ']')
        ++j;
    return json.substr(i, j - i);
}

long long JsonNumber(const std::string &json, const std::string &key, size_t nFrom)
{
    const std::string raw = JsonRaw(json, key, nFrom);
    // -999999 marks a key that was not found; a value that is no number makes stoll throw.
    return raw.empty() ? -999999 : std::stoll(raw);
}

std::string JsonText(const std::string &json, const std::string &key, size_t nFrom)
{
    const std::string raw = JsonRaw(json, key, nFrom);
    return raw.size() >= 2 && raw[0] == '"' ? raw.substr(1, raw.size() - 2) : raw;
}

// Blank lines between others are kept, but a final line end adds no empty line.
std::vector<std::string> OutputLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t nEnd = text.find('\n', i);
        if (nEnd == std::string::npos)
            nEnd = text.size();
        std::string line = text.substr(i, nEnd - i);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        i = nEnd + 1;
    }
    return lines;
}

std::string Hex(const char *p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // Where char is signed, 0xC3 would be negative and index before kDigits; as 195 it gives
        // c, then 3.
        const unsigned char c = static_cast<unsigned char>(p[i]);
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string MailText(INT32 tSent, const std::string &subject, const std::string &body, int nRecipients)
{
    char szDate[64];
    const time_t t = tSent;
    std::strftime(szDate, sizeof(szDate), "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
    std::string to;
    for (int i = 0; i < nRecipients; ++i)
        to += std::string(i ? ", " : "") + "person" + std::to_string(i) + "@example.com";
    return std::string("Date: ") + szDate + "\r\nFrom: lena@example.org\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\n\r\n" + body + "\r\n";
}
