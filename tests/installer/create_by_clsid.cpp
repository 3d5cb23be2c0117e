// Reaches each installed component knowing nothing but its class identifier,
// and says which file answered: the installer's test checks that the
// installed components work from where they were installed.
//   create_by_clsid {CLSID}...          each class created through COM
//   create_by_clsid --locate {CLSID} EXPORT...
//                                       the library a class registration
//                                       names (the UI library is found that
//                                       way, it serves no class), loaded,
//                                       with the exports it must have
// Prints "CLSID ok PATH" or "CLSID failed WHY" per class; exit code 0 when
// every one answered.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "support/com_ptr.h"
#include "support/unique_resource.h"

namespace {

std::string Utf8(const wchar_t *pszText)
{
    char szText[MAX_PATH * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, pszText, -1, szText, sizeof(szText), nullptr, nullptr);
    return szText;
}

std::wstring RegisteredFile(const wchar_t *pszClsid)
{
    const std::wstring key = std::wstring(L"CLSID\\") + pszClsid + L"\\InprocServer32";
    wchar_t szPath[MAX_PATH] = {};
    LONG cbPath = sizeof(szPath);
    if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), szPath, &cbPath) != ERROR_SUCCESS)
        return L"";
    return szPath;
}

// The file of the module loaded under the registered path, as the loader
// names it.
std::string LoadedFile(HMODULE hModule)
{
    wchar_t szLoaded[MAX_PATH] = {};
    if (!hModule || !GetModuleFileNameW(hModule, szLoaded, MAX_PATH))
        return "(not loaded)";
    return Utf8(szLoaded);
}

bool Create(const wchar_t *pszClsid)
{
    CLSID clsid;
    ravelgate::ComPtr<IUnknown> object;
    HRESULT hr = CLSIDFromString(pszClsid, &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.ReceiveVoid());
    if (FAILED(hr)) {
        std::printf("%ls failed 0x%08lX\n", pszClsid, static_cast<unsigned long>(hr));
        return false;
    }
    std::printf("%ls ok %s\n", pszClsid, LoadedFile(GetModuleHandleW(RegisteredFile(pszClsid).c_str())).c_str());
    return true;
}

bool Locate(const wchar_t *pszClsid, int nExports, wchar_t **ppszExports)
{
    const std::wstring file = RegisteredFile(pszClsid);
    if (file.empty()) {
        std::printf("%ls failed not registered\n", pszClsid);
        return false;
    }
    const ravelgate::ScopedLibrary hModule(LoadLibraryW(file.c_str()));
    if (!hModule) {
        std::printf("%ls failed LoadLibrary error %lu\n", pszClsid, GetLastError());
        return false;
    }
    bool bOk = true;
    for (int i = 0; i < nExports; ++i) {
        if (!GetProcAddress(hModule.Get(), Utf8(ppszExports[i]).c_str())) {
            std::printf("%ls failed no export %ls\n", pszClsid, ppszExports[i]);
            bOk = false;
        }
    }
    if (bOk)
        std::printf("%ls ok %s\n", pszClsid, LoadedFile(hModule.Get()).c_str());
    return bOk;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (FAILED(CoInitialize(nullptr)))
        return 2;
    bool bOk = true;
    if (argc >= 3 && lstrcmpW(argv[1], L"--locate") == 0) {
        bOk = Locate(argv[2], argc - 3, argv + 3);
    } else {
        for (int i = 1; i < argc; ++i)
            bOk = Create(argv[i]) && bOk;
    }
    CoUninitialize();
    return bOk ? 0 : 1;
}
