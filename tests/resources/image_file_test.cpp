// The resource libraries are pure data: no entry point, no code run on load,
// nothing imported, so they load in any process on any version of Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "resource_test_support.h"

namespace {

const char *const kLibraries[] = {"Ravelpack.dll", "Hullpack.dll"};

// The DLL as raw bytes, with its headers located; empty on any inconsistency.
struct PeFile
{
    // pNt points into this buffer, so changing the string, or copying the struct and dropping the
    // original, would leave pNt dangling.
    std::string bytes;
    const IMAGE_NT_HEADERS32 *pNt = nullptr;

    // Each check that fails returns early with pNt still null, which is what callers must test
    // before using the headers.
    explicit PeFile(const std::string &path)
    {
        ravelgate::ScopedHandle file(
            CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file)
            return;
        char buffer[4096];
        DWORD nRead = 0;
        // At the end of the file ReadFile succeeds with zero bytes, so the count ends the loop as
        // well as a failure.
        while (ReadFile(file.Get(), buffer, sizeof(buffer), &nRead, nullptr) && nRead > 0)
            bytes.append(buffer, nRead);
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
            return;
        const auto *pDos = reinterpret_cast<const IMAGE_DOS_HEADER *>(bytes.data());
        // The offset is signed: it must be positive before the cast, or a negative one would turn
        // into a huge size. With 248 bytes of headers, a 1024-byte file passes with an offset up
        // to 776.
        if (pDos->e_magic != IMAGE_DOS_SIGNATURE || pDos->e_lfanew <= 0 ||
            static_cast<size_t>(pDos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > bytes.size())
            return;
        const auto *pNtHeaders = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(bytes.data() + pDos->e_lfanew);
        // A 64-bit image has a differently laid out optional header, so its data directories would
        // be read from the wrong places.
        if (pNtHeaders->Signature == IMAGE_NT_SIGNATURE &&
            pNtHeaders->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
            pNt = pNtHeaders;
    }

    // File offset of a relative virtual address, or 0 when outside every section.
    size_t OffsetOf(DWORD dwRva) const
    {
        const IMAGE_SECTION_HEADER *pSection = IMAGE_FIRST_SECTION(pNt);
        for (WORD i = 0; i < pNt->FileHeader.NumberOfSections; ++i, ++pSection) {
            // Only the raw size is backed by bytes in the file; a section may be larger in memory.
            DWORD dwSize = pSection->SizeOfRawData;
            // With a section at address 0x2000, raw size 0x200 and file position 0x600, address
            // 0x2010 gives 0x610, while 0x2200 is already outside.
            if (dwRva >= pSection->VirtualAddress && dwRva < pSection->VirtualAddress + dwSize)
                return dwRva - pSection->VirtualAddress + pSection->PointerToRawData;
        }
        return 0;
    }
};

// Judges the bytes on disk without loading the DLL. A failed ASSERT ends the whole test, so the
// libraries after it in the list go unchecked.
TEST(ResourceLibraryImages, Are32BitDllsWithoutEntryPointOrImports)
{
    for (const char *pszName : kLibraries) {
        PeFile pe(restest::BinFilePath(pszName));
        ASSERT_NE(nullptr, pe.pNt) << pszName << " is not a 32-bit PE file";
        EXPECT_EQ(IMAGE_FILE_MACHINE_I386, pe.pNt->FileHeader.Machine) << pszName;
        EXPECT_TRUE(pe.pNt->FileHeader.Characteristics & IMAGE_FILE_DLL) << pszName;
        EXPECT_EQ(0u, pe.pNt->OptionalHeader.AddressOfEntryPoint) << pszName;

        const IMAGE_DATA_DIRECTORY &imports = pe.pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (imports.VirtualAddress != 0 && imports.Size != 0) {
            // An import table may exist only as its terminating empty entry.
            size_t nOffset = pe.OffsetOf(imports.VirtualAddress);
            ASSERT_NE(0u, nOffset) << pszName;
            ASSERT_LE(nOffset + sizeof(IMAGE_IMPORT_DESCRIPTOR), pe.bytes.size()) << pszName;
            const auto *pFirst = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(pe.bytes.data() + nOffset);
            // An import table ends at an all-zero descriptor, so a first entry without name and
            // thunk table means that no library is listed.
            EXPECT_EQ(0u, pFirst->Name) << pszName << " imports a library";
            EXPECT_EQ(0u, pFirst->FirstThunk) << pszName << " imports a library";
        }
        const IMAGE_DATA_DIRECTORY &exports = pe.pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        // An export directory is accepted as long as it lists no functions.
        if (exports.VirtualAddress != 0 && exports.Size != 0) {
            size_t nOffset = pe.OffsetOf(exports.VirtualAddress);
            ASSERT_NE(0u, nOffset) << pszName;
            ASSERT_LE(nOffset + sizeof(IMAGE_EXPORT_DIRECTORY), pe.bytes.size()) << pszName;
            const auto *pExports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(pe.bytes.data() + nOffset);
            EXPECT_EQ(0u, pExports->NumberOfFunctions) << pszName << " exports code";
        }
        // Delay-loaded libraries have a directory of their own, which the import check above does
        // not cover.
        const IMAGE_DATA_DIRECTORY &delayed = pe.pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
        EXPECT_EQ(0u, delayed.Size) << pszName;
        // Thread-local callbacks run on load even without an entry point, so the zero entry point
        // alone would not prove that no code runs.
        const IMAGE_DATA_DIRECTORY &tls = pe.pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
        EXPECT_EQ(0u, tls.Size) << pszName << " has thread-local callbacks";
        const IMAGE_DATA_DIRECTORY &resources = pe.pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
        EXPECT_NE(0u, resources.Size) << pszName;
    }
}

TEST(ResourceLibraryImages, LoadAsOrdinaryLibrariesAndUnloadAgain)
{
    for (const char *pszName : kLibraries) {
        // This handle is a plain HMODULE with no owner object, so the test frees it itself and
        // checks the result.
        HMODULE hModule = restest::LoadLikeModule(pszName);
        ASSERT_NE(nullptr, hModule) << pszName << ", error " << GetLastError();
        EXPECT_TRUE(FreeLibrary(hModule)) << pszName;
    }
}

} // namespace
