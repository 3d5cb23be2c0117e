#include "suite/html_dialog/vxp_resource.h"

#include <cwchar>

#include "support/unique_resource.h"
#include "suite/base/text_conversion.h"

namespace raveldialog {

namespace {

const wchar_t kVxpScheme[] = L"vxp://";
// Length of kVxpScheme without its terminator; the two must change together.
constexpr size_t kVxpSchemeChars = 6;

bool IsLocalFilePath(const std::string &path)
{
    // A drive-qualified path; a share ("\\server\...") would be read over
    // the network, and "\\?\" or "\\.\" forms reach devices.
    if (path.size() < 3)
        return false;
    char cDrive = path[0];
    bool bLetter = (cDrive >= 'A' && cDrive <= 'Z') || (cDrive >= 'a' && cDrive <= 'z');
    if (!bLetter || path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
        return false;
    return path.find("://") == std::string::npos;
}

} // namespace

HRESULT ParseVxpSource(const wchar_t *pszSource, std::string *pLibrary, std::string *pName)
{
    if (!pszSource || !pLibrary || !pName)
        return E_INVALIDARG;
    pLibrary->clear();
    pName->clear();
    size_t cchSource = wcslen(pszSource);
    if (cchSource <= kVxpSchemeChars || _wcsnicmp(pszSource, kVxpScheme, kVxpSchemeChars) != 0)
        return E_INVALIDARG;
    const wchar_t *pszRest = pszSource + kVxpSchemeChars;
    const wchar_t *pszSeparator = wcsstr(pszRest, L"::");
    if (!pszSeparator || pszSeparator == pszRest || pszSeparator[2] == L'\0')
        return E_INVALIDARG;
    const wchar_t *pszName = pszSeparator + 2;
    // A resource name is one plain name, not a path or a second source.
    if (wcspbrk(pszName, L"\\/:") != nullptr)
        return E_INVALIDARG;

    std::string library;
    std::string name;
    // No best-fit stand-in: it could name another file.
    if (!ravelbase::AnsiFromWideExactly(std::wstring_view(pszRest, static_cast<size_t>(pszSeparator - pszRest)),
                                        &library) ||
        !ravelbase::AnsiFromWideExactly(pszName, &name))
        return E_INVALIDARG;
    if (!IsLocalFilePath(library))
        return E_INVALIDARG;
    *pLibrary = library;
    *pName = name;
    return S_OK;
}

HRESULT ReadVxpResource(const wchar_t *pszSource, std::string *pBytes)
{
    if (!pBytes)
        return E_POINTER;
    pBytes->clear();
    std::string library;
    std::string name;
    HRESULT hr = ParseVxpSource(pszSource, &library, &name);
    if (FAILED(hr))
        return hr;

    // Mapping as a data file reads resources without running the library's code.
    ravelgate::ScopedLibrary module(LoadLibraryExA(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    HRSRC hInfo = FindResourceA(module.Get(), name.c_str(), MAKEINTRESOURCEA(kVxpResourceType));
    if (!hInfo)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    HGLOBAL hData = LoadResource(module.Get(), hInfo);
    const void *pData = hData ? LockResource(hData) : nullptr;
    DWORD cbData = SizeofResource(module.Get(), hInfo);
    if (!pData)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    // Copied because the locked pointer is valid only while the module stays loaded.
    pBytes->assign(static_cast<const char *>(pData), cbData);
    return S_OK;
}

HRESULT OverwriteExistingFile(const wchar_t *pszTarget, const std::string &bytes)
{
    if (!pszTarget || !*pszTarget)
        return E_INVALIDARG;
    // Truncation happens on opening, so a write that fails later leaves the file empty or partial,
    // with its old content gone.
    ravelgate::ScopedHandle file(
        CreateFileW(pszTarget, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return HRESULT_FROM_WIN32(GetLastError());
    size_t nDone = 0;
    // Pieces of at most 1 MiB keep each count within a DWORD; 2.5 MiB takes three writes.
    while (nDone < bytes.size()) {
        DWORD cbChunk = static_cast<DWORD>(bytes.size() - nDone > 0x100000 ? 0x100000 : bytes.size() - nDone);
        DWORD cbWritten = 0;
        // A short write also fails; the fallback code keeps a zero last error from becoming S_OK.
        if (!WriteFile(file.Get(), bytes.data() + nDone, cbChunk, &cbWritten, nullptr) || cbWritten != cbChunk)
            return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
        nDone += cbWritten;
    }
    return S_OK;
}

} // namespace raveldialog
