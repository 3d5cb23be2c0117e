// The built Tolvaran.dll as a host sees it: exactly the three exports by
// undecorated name, imports from system DLLs only, and the verdict export
// removing its own 12 bytes of arguments.
#include "common/tolvaran_dll.h"
#include "support/unique_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Holds the DLL as plain file bytes, not as the loader would map it, so every RVA has to go
// through At() before it can be read. Parse() must have succeeded before the other methods are
// called, because they use m_pNt without checking it.
class PeImage
{
public:
    // A file that cannot be opened leaves m_bytes empty, and Parse() then returns false at its
    // first size check.
    explicit PeImage(const std::string &path)
    {
        std::ifstream file(path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    bool Parse()
    {
        if (m_bytes.size() < sizeof(IMAGE_DOS_HEADER))
            return false;
        auto *pDos = reinterpret_cast<const IMAGE_DOS_HEADER *>(m_bytes.data());
        // The whole NT header must lie inside the file before it is read. With e_lfanew 0x80 and a
        // 248-byte header, the file needs at least 376 bytes.
        if (pDos->e_magic != IMAGE_DOS_SIGNATURE ||
            static_cast<size_t>(pDos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > m_bytes.size())
            return false;
        // Points into m_bytes, so the vector must not be changed after this.
        m_pNt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(m_bytes.data() + pDos->e_lfanew);
        return m_pNt->Signature == IMAGE_NT_SIGNATURE && m_pNt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    }

    const IMAGE_NT_HEADERS32 *Nt() const { return m_pNt; }

    const IMAGE_DATA_DIRECTORY &Directory(int nIndex) const { return m_pNt->OptionalHeader.DataDirectory[nIndex]; }

    // File bytes at an RVA, null when no section holds it.
    const BYTE *At(DWORD dwRva) const
    {
        const IMAGE_SECTION_HEADER *pSection = IMAGE_FIRST_SECTION(m_pNt);
        for (WORD i = 0; i < m_pNt->FileHeader.NumberOfSections; ++i, ++pSection) {
            DWORD dwSize = std::max(pSection->Misc.VirtualSize, pSection->SizeOfRawData);
            if (dwRva >= pSection->VirtualAddress && dwRva < pSection->VirtualAddress + dwSize) {
                // Turns the address into a file position. For a section at RVA 0x1000 whose data
                // starts at file offset 0x400, RVA 0x1010 gives offset 0x410.
                DWORD dwOffset = dwRva - pSection->VirtualAddress + pSection->PointerToRawData;
                return dwOffset < m_bytes.size() ? reinterpret_cast<const BYTE *>(m_bytes.data()) + dwOffset : nullptr;
            }
        }
        return nullptr;
    }

    // An address that At() cannot resolve gives an empty string, so a bad name shows up as a
    // failed comparison and not as a crash.
    std::string TextAt(DWORD dwRva) const
    {
        const BYTE *p = At(dwRva);
        return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
    }

private:
    std::vector<char> m_bytes;
    const IMAGE_NT_HEADERS32 *m_pNt = nullptr;
};

class TolvaranImage : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use Nt() and
    // Directory() without a null check.
    void SetUp() override { ASSERT_TRUE(m_image.Parse()) << "not a 32-bit PE image"; }
    PeImage m_image{moduletest::BinFolder() + RAVELGATE_MODULE_NAME};
};

TEST_F(TolvaranImage, IsA32BitDll)
{
    EXPECT_EQ(m_image.Nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(m_image.Nt()->FileHeader.Characteristics & IMAGE_FILE_DLL);
    // Structured exception handling must stay allowed: the fault guard relies on it.
    EXPECT_FALSE(m_image.Nt()->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH);
}

TEST_F(TolvaranImage, ExportsExactlyTheThreeUndecoratedNames)
{
    const IMAGE_DATA_DIRECTORY &dir = m_image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    // An address of 0 means that the image has no such directory.
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto *pExports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(m_image.At(dir.VirtualAddress));
    ASSERT_NE(pExports, nullptr);
    EXPECT_EQ(m_image.TextAt(pExports->Name), RAVELGATE_MODULE_NAME);
    // NumberOfFunctions counts the slots of the address table, NumberOfNames only the named
    // entries. This check and the name comparison below are both needed to rule out a fourth
    // export without a name.
    EXPECT_EQ(pExports->NumberOfFunctions, 3u) << "exports by ordinal only are exports too";

    std::vector<std::string> names;
    // AddressOfNames leads to an array of RVAs, not to the texts, so each name takes a second
    // lookup.
    auto *pNames = reinterpret_cast<const DWORD *>(m_image.At(pExports->AddressOfNames));
    ASSERT_NE(pNames, nullptr);
    for (DWORD i = 0; i < pExports->NumberOfNames; ++i)
        names.push_back(m_image.TextAt(pNames[i]));
    // Only the names that were read are sorted, so the expected list must itself be written in
    // sorted order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{RAVELGATE_EXPORT_INITIALIZE, RAVELGATE_EXPORT_VERDICT,
                                               RAVELGATE_EXPORT_UNINITIALIZE}));
}

TEST_F(TolvaranImage, ImportsOnlyFromSystemDlls)
{
    const std::set<std::string> systemDlls = {"kernel32.dll", "user32.dll",   "gdi32.dll",  "advapi32.dll",
                                              "ole32.dll",    "oleaut32.dll", "msvcrt.dll", "shell32.dll",
                                              "shlwapi.dll",  "comctl32.dll", "version.dll"};
    const IMAGE_DATA_DIRECTORY &dir = m_image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto *pImport = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(m_image.At(dir.VirtualAddress));
    ASSERT_NE(pImport, nullptr);
    std::set<std::string> imported;
    // The descriptor array carries no count; an entry with Name 0 ends it.
    for (; pImport->Name != 0; ++pImport) {
        std::string name = m_image.TextAt(pImport->Name);
        // DLL names ignore case and linkers write them differently, so "KERNEL32.dll" becomes
        // "kernel32.dll" before the lookup. Entries added to systemDlls must be lower case.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        imported.insert(name);
        EXPECT_EQ(name.find("libgcc"), std::string::npos) << name;
        EXPECT_EQ(name.find("libstdc++"), std::string::npos) << name;
        EXPECT_EQ(name.find("libwinpthread"), std::string::npos) << name;
        EXPECT_TRUE(systemDlls.count(name)) << "imports from " << name;
    }
    // A loop that read no descriptors would pass all the checks above, so two expected libraries
    // must have been seen.
    EXPECT_TRUE(imported.count("kernel32.dll"));
    EXPECT_TRUE(imported.count("ole32.dll"));
}

// A system without CryptoAPI must still load the module: the digest's
// functions are looked up when needed, never imported.
TEST_F(TolvaranImage, ImportsNoCryptoApiFunction)
{
    const IMAGE_DATA_DIRECTORY &dir = m_image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    auto *pImport = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(m_image.At(dir.VirtualAddress));
    ASSERT_NE(pImport, nullptr);
    size_t nNames = 0;
    for (; pImport->Name != 0; ++pImport) {
        const std::string library = m_image.TextAt(pImport->Name);
        // OriginalFirstThunk leads to the list of names. Some linkers leave it 0, and then
        // FirstThunk holds the same entries in the file.
        const DWORD dwThunks = pImport->OriginalFirstThunk ? pImport->OriginalFirstThunk : pImport->FirstThunk;
        auto *pThunk = reinterpret_cast<const IMAGE_THUNK_DATA32 *>(m_image.At(dwThunks));
        ASSERT_NE(pThunk, nullptr) << library;
        for (; pThunk->u1.AddressOfData != 0; ++pThunk) {
            // With the high bit set the entry carries an ordinal and not the address of a name, so
            // there is no text to read.
            if (pThunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32)
                continue;
            const std::string name = m_image.TextAt(pThunk->u1.AddressOfData + 2); // after the hint
            ++nNames;
            EXPECT_NE(name.compare(0, 5, "Crypt"), 0) << library << " " << name;
        }
    }
    // Without this, a table in which no name was found would pass as free of CryptoAPI.
    EXPECT_GT(nNames, 0u) << "no import by name read";
}

// Calls the verdict export the way a host's compiler does for a WINAPI
// pointer (three pushes, no clean-up of our own) and measures how far the
// stack pointer moved: a callee that pops its 12 bytes leaves it balanced.
TEST(TolvaranCallingConvention, VerdictExportRemovesItsTwelveBytes)
{
    const moduletest::TolvaranDll &dll = moduletest::TolvaranDll::Get();
    ASSERT_NE(dll.pfnIsPossibleFromWorm, nullptr);
    const ravelgate::ScopedHandle skip(CreateEventA(nullptr, TRUE, TRUE, nullptr)); // signalled: returns at once
    ASSERT_TRUE(skip);

    void *pfn = reinterpret_cast<void *>(dll.pfnIsPossibleFromWorm);
    LONG nVerdict = 0;
    // The stack pointer is kept in esi and edi, which a WINAPI callee must preserve, so esi still
    // holds the old value after the call. The assembly then restores esp from it, so the test can
    // go on and report even when the callee left its arguments behind.
    DWORD dwEspBefore = 0, dwEspAfter = 0;
    void *pMail = nullptr;
    HANDLE hSkipArg = skip.Get();
    // Registers only: an operand addressed relative to esp would move with the pushes.
    __asm__ __volatile__("movl %%esp, %%esi\n\t"
                         "pushl $0\n\t"    // bQueryOnly
                         "pushl %%edx\n\t" // hSkipEvent
                         "pushl %%ecx\n\t" // pMailItem
                         "call *%%ebx\n\t"
                         "movl %%esp, %%edi\n\t"
                         "movl %%esi, %%esp\n\t"
                         : "=a"(nVerdict), "=&S"(dwEspBefore), "=&D"(dwEspAfter), "+c"(pMail), "+d"(hSkipArg)
                         : "b"(pfn)
                         : "memory", "cc");

    EXPECT_EQ(nVerdict, VerdictAllow);
    // A callee that popped nothing would leave esp 12 lower than before the pushes, and the
    // message would report 12 bytes.
    EXPECT_EQ(dwEspAfter, dwEspBefore) << "the export left " << static_cast<LONG>(dwEspBefore - dwEspAfter)
                                       << " bytes on the stack";
}

} // namespace
