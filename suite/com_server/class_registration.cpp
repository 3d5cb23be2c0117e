#include "suite/com_server/class_registration.h"

#include <objbase.h>
#include <olectl.h>

#include <string>

#include "support/unique_resource.h"

using ravelgate::ScopedRegistryKey;

namespace comserver {

namespace {

// The braced text form takes 38 characters and a terminator, 39 in all, so the buffer of 40 holds
// any GUID.
std::wstring GuidText(const GUID &guid)
{
    wchar_t szGuid[40] = {};
    StringFromGUID2(guid, szGuid, 40);
    return szGuid;
}

// The size is in bytes and includes the terminator: "Both" is stored as (4 + 1) * 2 = 10 bytes.
// pszText must not be null, since wcslen reads it.
LONG SetText(HKEY hKey, const wchar_t *pszName, const wchar_t *pszText)
{
    return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(pszText),
                          static_cast<DWORD>((wcslen(pszText) + 1) * sizeof(wchar_t)));
}

// Creates HKCR\path (and its parents) and sets its default value.
LONG SetKeyText(const std::wstring &path, const wchar_t *pszName, const wchar_t *pszText)
{
    // A null pszName addresses the key's default value; "ThreadingModel" is the one named value
    // written through here. An existing key is opened rather than refused, so registering again
    // overwrites the old text.
    ScopedRegistryKey key;
    LONG lError =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.Receive(), nullptr);
    if (lError == ERROR_SUCCESS)
        lError = SetText(key.Get(), pszName, pszText);
    return lError;
}

// Reads the default value of a key; *pText is changed only on success.
bool ReadKeyText(const std::wstring &path, std::wstring *pText)
{
    ScopedRegistryKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return false;
    wchar_t szText[128] = {};
    // One character is held back from the size, so the zeroed last element ends the string even if
    // the stored value has no terminator. A value longer than 127 characters makes the query fail,
    // and the function returns false.
    DWORD cb = sizeof(szText) - sizeof(wchar_t);
    DWORD dwType = 0;
    if (RegQueryValueExW(key.Get(), nullptr, nullptr, &dwType, reinterpret_cast<BYTE *>(szText), &cb) !=
            ERROR_SUCCESS ||
        dwType != REG_SZ)
        return false;
    *pText = szText;
    return true;
}

// RegDeleteKey removes only leaf keys on NT; the class keys have children.
LONG DeleteKeyTree(HKEY hParent, const std::wstring &path)
{
    ScopedRegistryKey key;
    LONG lError = RegOpenKeyExW(hParent, path.c_str(), 0, KEY_READ | KEY_WRITE, key.Receive());
    if (lError != ERROR_SUCCESS)
        return lError;
    for (;;) {
        wchar_t szChild[256] = {};
        // Set again on each turn, because the call replaces the buffer size with the length of the
        // name it found.
        DWORD cchChild = 256;
        // Always the first child: the one before was just deleted.
        lError = RegEnumKeyExW(key.Get(), 0, szChild, &cchChild, nullptr, nullptr, nullptr, nullptr);
        if (lError == ERROR_NO_MORE_ITEMS)
            break;
        if (lError != ERROR_SUCCESS)
            return lError;
        lError = DeleteKeyTree(key.Get(), szChild);
        // Must leave the loop here: a child that could not be deleted would stay at index 0 and be
        // found again without end.
        if (lError != ERROR_SUCCESS)
            return lError;
    }
    // Our own handle is closed first, because a deleted key lingers until its last handle is
    // closed.
    key.Reset();
    return RegDeleteKeyW(hParent, path.c_str());
}

// A key that is already gone counts as removed, so unregistering twice, or after a partial
// registration, still succeeds.
bool Succeeded(LONG lError)
{
    return lError == ERROR_SUCCESS || lError == ERROR_FILE_NOT_FOUND;
}

// Removes a ProgID key only while it still names this class.
LONG DeleteProgId(const wchar_t *pszProgId, const std::wstring &clsid)
{
    if (!pszProgId)
        return ERROR_SUCCESS;
    std::wstring current;
    // A missing or unreadable CLSID subkey is treated like another class's ProgID: nothing is
    // deleted and the result is success. The comparison ignores case because hex digits in a CLSID
    // may be written either way.
    if (!ReadKeyText(std::wstring(pszProgId) + L"\\CLSID", &current) || _wcsicmp(current.c_str(), clsid.c_str()) != 0)
        return ERROR_SUCCESS;
    return DeleteKeyTree(HKEY_CLASSES_ROOT, pszProgId);
}

} // namespace

// Nothing is rolled back on failure: keys written before the failing one stay. The description,
// threading model and server path must not be null; the library and both ProgIDs may be, and their
// keys are then skipped.
HRESULT RegisterServerClass(const ServerClass &entry, const wchar_t *pszServerPath)
{
    const std::wstring clsid = GuidText(*entry.pClsid);
    const std::wstring classKey = L"CLSID\\" + clsid;
    LONG lError = SetKeyText(classKey, nullptr, entry.pszDescription);
    if (lError == ERROR_SUCCESS)
        lError = SetKeyText(classKey + L"\\InprocServer32", nullptr, pszServerPath);
    if (lError == ERROR_SUCCESS)
        lError = SetKeyText(classKey + L"\\InprocServer32", L"ThreadingModel", entry.pszThreadingModel);
    if (lError == ERROR_SUCCESS && entry.pLibId)
        lError = SetKeyText(classKey + L"\\TypeLib", nullptr, GuidText(*entry.pLibId).c_str());
    if (lError == ERROR_SUCCESS && entry.pszProgId) {
        lError = SetKeyText(classKey + L"\\ProgID", nullptr, entry.pszProgId);
        if (lError == ERROR_SUCCESS)
            lError = SetKeyText(entry.pszProgId, nullptr, entry.pszDescription);
        if (lError == ERROR_SUCCESS)
            lError = SetKeyText(std::wstring(entry.pszProgId) + L"\\CLSID", nullptr, clsid.c_str());
    }
    if (lError == ERROR_SUCCESS && entry.pszIndependentProgId) {
        const std::wstring independent = entry.pszIndependentProgId;
        lError = SetKeyText(classKey + L"\\VersionIndependentProgID", nullptr, independent.c_str());
        if (lError == ERROR_SUCCESS)
            lError = SetKeyText(independent, nullptr, entry.pszDescription);
        if (lError == ERROR_SUCCESS)
            lError = SetKeyText(independent + L"\\CLSID", nullptr, clsid.c_str());
        // CurVer leads from the version-independent name to the versioned one, so it needs both.
        if (lError == ERROR_SUCCESS && entry.pszProgId)
            lError = SetKeyText(independent + L"\\CurVer", nullptr, entry.pszProgId);
    }
    return lError == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterServerClass(const ServerClass &entry)
{
    const std::wstring clsid = GuidText(*entry.pClsid);
    bool bOk = Succeeded(DeleteProgId(entry.pszIndependentProgId, clsid));
    // The deletion stands to the left of && so that it runs even when an earlier one failed; with
    // bOk first, one failure would skip the rest.
    bOk = Succeeded(DeleteProgId(entry.pszProgId, clsid)) && bOk;
    bOk = Succeeded(DeleteKeyTree(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid)) && bOk;
    return bOk ? S_OK : SELFREG_E_CLASS;
}

} // namespace comserver
