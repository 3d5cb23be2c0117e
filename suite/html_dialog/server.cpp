// The in-process server's entry points, driven by one class table.
#include <ravelgate/ravelgate.h>
#include <olectl.h>

#include <new>
#include <string>

#include "class_factory.h"
#include "dialog_window.h"
#include "html_dialog_object.h"
#include "server_state.h"
#include "support/unique_resource.h"

using ravelgate::ScopedRegistryKey;

namespace raveldialog {

namespace {

struct ServerClass
{
    const CLSID *pClsid;
    const wchar_t *pszDescription;
    const wchar_t *pszThreadingModel;
    CreateInstanceFn pfnCreate;
};

const ServerClass kClasses[] = {
    {&CLSID_HtmlDialog, L"Ravelgate HTML Dialog", L"Apartment", &HtmlDialogObject::CreateInstance},
};

std::wstring ClassKeyPath(const CLSID &clsid)
{
    wchar_t szClsid[40] = {};
    StringFromGUID2(clsid, szClsid, 40);
    return std::wstring(L"CLSID\\") + szClsid;
}

LONG SetText(HKEY hKey, const wchar_t *pszName, const wchar_t *pszText)
{
    return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(pszText),
                          static_cast<DWORD>((wcslen(pszText) + 1) * sizeof(wchar_t)));
}

HRESULT RegisterClassEntry(const ServerClass &entry, const wchar_t *pszServerPath)
{
    std::wstring path = ClassKeyPath(*entry.pClsid);
    ScopedRegistryKey classKey;
    LONG lError = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  classKey.Receive(), nullptr);
    if (lError == ERROR_SUCCESS)
        lError = SetText(classKey.Get(), nullptr, entry.pszDescription);
    ScopedRegistryKey serverKey;
    if (lError == ERROR_SUCCESS)
        lError = RegCreateKeyExW(classKey.Get(), L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr,
                                 serverKey.Receive(), nullptr);
    if (lError == ERROR_SUCCESS)
        lError = SetText(serverKey.Get(), nullptr, pszServerPath);
    if (lError == ERROR_SUCCESS)
        lError = SetText(serverKey.Get(), L"ThreadingModel", entry.pszThreadingModel);
    return lError == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterClassEntry(const ServerClass &entry)
{
    std::wstring path = ClassKeyPath(*entry.pClsid);
    std::wstring server = path + L"\\InprocServer32";
    LONG lError = RegDeleteKeyW(HKEY_CLASSES_ROOT, server.c_str());
    if (lError != ERROR_SUCCESS && lError != ERROR_FILE_NOT_FOUND)
        return SELFREG_E_CLASS;
    lError = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    if (lError != ERROR_SUCCESS && lError != ERROR_FILE_NOT_FOUND)
        return SELFREG_E_CLASS;
    return S_OK;
}

} // namespace

} // namespace raveldialog

using namespace raveldialog;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pvReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        ServerInstance = hInstance;
        DisableThreadLibraryCalls(hInstance);
    } else if (dwReason == DLL_PROCESS_DETACH && !pvReserved) {
        DialogWindow::UnregisterClass(hInstance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const ServerClass &entry : kClasses) {
        if (!IsEqualCLSID(rclsid, *entry.pClsid))
            continue;
        ClassFactory *pFactory = new (std::nothrow) ClassFactory(entry.pfnCreate);
        if (!pFactory)
            return E_OUTOFMEMORY;
        HRESULT hr = pFactory->QueryInterface(riid, ppv);
        pFactory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return ServerCanUnload() ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    wchar_t szPath[MAX_PATH] = {};
    DWORD cch = GetModuleFileNameW(ServerInstance, szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return SELFREG_E_CLASS;
    for (const ServerClass &entry : kClasses) {
        HRESULT hr = RegisterClassEntry(entry, szPath);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    HRESULT hrResult = S_OK;
    for (const ServerClass &entry : kClasses) {
        HRESULT hr = UnregisterClassEntry(entry);
        if (FAILED(hr))
            hrResult = hr;
    }
    return hrResult;
}
