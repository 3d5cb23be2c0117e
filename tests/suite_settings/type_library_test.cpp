// The type library inside RavelSettings.dll: what GetTypeInfo hands out, and
// that it describes the SDK's table as the module calls it.
#include "suite_settings/settings_server_fixture.h"

#include <string>

#include "support/com_ptr.h"

using ravelgate::ComPtr;
using ravelgate::ScopedBstr;

namespace {

// Compared with the identifier in the library's own attributes, so the two have to change
// together.
const GUID kLibraryId = {0x6dd7b76c, 0x1cf3, 0x49a1, {0x95, 0x35, 0xe4, 0xed, 0x55, 0x01, 0xeb, 0x84}};

// What the type library must say about one method. The entries of parameters and types go in
// declaration order and match by index, so both lists need the same length.
struct MethodShape
{
    const wchar_t *pszName;
    MEMBERID memid;
    short oVft; // byte offset in the table: IUnknown 3 + IDispatch 4 slots first
    std::vector<std::wstring> parameters;
    std::vector<VARTYPE> types; // each parameter is a pointer to one of these, except BSTR
};

// Slots are numbered from 0 and pointers take 4 bytes, as in a 32-bit build. The seven inherited
// slots fill bytes 0 to 27, so SetValue is at 28, GetValue at 32 and Save at 36.
const MethodShape kMethods[] = {
    {L"SetValue", 1, 7 * 4, {L"bstrKey", L"pValue", L"pnStatus"}, {VT_BSTR, VT_VARIANT, VT_I4}},
    {L"GetValue", 2, 8 * 4, {L"bstrKey", L"pValue", L"pnStatus"}, {VT_BSTR, VT_VARIANT, VT_I4}},
    {L"Save", 3, 9 * 4, {L"pnStatus"}, {VT_I4}},
};

// Adds one store object to the registered server; the tests reach the type library through it.
class TypeLibraryTest : public SettingsServerTest
{
protected:
    void SetUp() override
    {
        SettingsServerTest::SetUp();
        if (HasFatalFailure())
            return;
        m_store.Attach(CreateStore());
        ASSERT_TRUE(m_store);
    }
    void TearDown() override
    {
        // Released while the DLL is still loaded, since the base TearDown frees it.
        m_store.Reset();
        SettingsServerTest::TearDown();
    }

    // The function of the given name in a type info, or -1.
    static int FindFunction(ITypeInfo *pInfo, const wchar_t *pszName, FUNCDESC **ppDesc)
    {
        TYPEATTR *pAttr = nullptr;
        if (FAILED(pInfo->GetTypeAttr(&pAttr)))
            return -1;
        // Copied out because the attributes must not be touched once they are given back on the
        // next line.
        const UINT cFuncs = pAttr->cFuncs;
        pInfo->ReleaseTypeAttr(pAttr);
        for (UINT i = 0; i < cFuncs; ++i) {
            FUNCDESC *pDesc = nullptr;
            if (FAILED(pInfo->GetFuncDesc(i, &pDesc)))
                continue;
            ScopedBstr name;
            UINT cNames = 0;
            BSTR bstrName = nullptr;
            // Room for one name is enough: the first name GetNames returns is the method's own,
            // and parameters follow it.
            if (SUCCEEDED(pInfo->GetNames(pDesc->memid, &bstrName, 1, &cNames)))
                name.Attach(bstrName);
            if (name.Get() && wcscmp(name.Get(), pszName) == 0) {
                *ppDesc = pDesc;
                // The descriptor is not released on a match. It now belongs to the caller, who
                // must pass it to ReleaseFuncDesc on the same type info.
                return static_cast<int>(i);
            }
            pInfo->ReleaseFuncDesc(pDesc);
        }
        return -1;
    }

    ComPtr<SettingsStore> m_store;
};

TEST_F(TypeLibraryTest, GetTypeInfoDescribesTheDualInterface)
{
    UINT nCount = 0;
    ASSERT_EQ(S_OK, m_store->GetTypeInfoCount(&nCount));
    EXPECT_EQ(1u, nCount);

    // A pointer that is not null and is never followed. It shows that a refused call sets the
    // output to null instead of leaving it as it was.
    ITypeInfo *pBad = reinterpret_cast<ITypeInfo *>(1);
    // With a count of 1, index 0 is the only valid one, so 1 is the first that must be refused.
    EXPECT_EQ(DISP_E_BADINDEX, m_store->GetTypeInfo(1, LOCALE_USER_DEFAULT, &pBad));
    EXPECT_EQ(nullptr, pBad);
    EXPECT_EQ(E_POINTER, m_store->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr));

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, m_store->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Receive()));
    ASSERT_TRUE(info);
    TYPEATTR *pAttr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(IID_SettingsStore, pAttr->guid));
    // The interface's own description, not the class's (Wine's dispatcher
    // cannot invoke through a coclass).
    EXPECT_EQ(TKIND_DISPATCH, pAttr->typekind);
    // The dual flag means the same interface can be called through Invoke and through its table;
    // MethodsMatchTheTable relies on this to get from one view to the other.
    EXPECT_TRUE(pAttr->wTypeFlags & TYPEFLAG_FDUAL);
    info->ReleaseTypeAttr(pAttr);

    ComPtr<ITypeLib> library;
    UINT nIndex = 0;
    ASSERT_EQ(S_OK, info->GetContainingTypeLib(library.Receive(), &nIndex));
    TLIBATTR *pLibAttr = nullptr;
    ASSERT_EQ(S_OK, library->GetLibAttr(&pLibAttr));
    EXPECT_TRUE(IsEqualGUID(kLibraryId, pLibAttr->guid));
    EXPECT_EQ(1, pLibAttr->wMajorVerNum);
    library->ReleaseTLibAttr(pLibAttr);

    // The class in the same library names the interface as its default.
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(CLSID_SettingsStore, coclass.Receive()));
    HREFTYPE hRef = 0;
    // Index 0 is the first interface the class lists. The reference obtained here is resolved to a
    // type info below, and its identifier shows which interface it is.
    ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(0, &hRef));
    INT nFlags = 0;
    EXPECT_EQ(S_OK, coclass->GetImplTypeFlags(0, &nFlags));
    EXPECT_TRUE(nFlags & IMPLTYPEFLAG_FDEFAULT);
    ComPtr<ITypeInfo> defaultInterface;
    ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(hRef, defaultInterface.Receive()));
    ASSERT_EQ(S_OK, defaultInterface->GetTypeAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(IID_SettingsStore, pAttr->guid));
    defaultInterface->ReleaseTypeAttr(pAttr);
}

// Names, dispatch identifiers, parameters and table slots of every method,
// read from the vtable side of the dual interface.
TEST_F(TypeLibraryTest, MethodsMatchTheTable)
{
    ComPtr<ITypeInfo> dispatchInfo;
    ASSERT_EQ(S_OK, m_store->GetTypeInfo(0, LOCALE_USER_DEFAULT, dispatchInfo.Receive()));
    HREFTYPE hRef = 0;
    // For a dual interface, index -1 asks for the other view of it. GetTypeInfo handed out the
    // dispatch view, and this leads to the table view, where slots, HRESULT results and stdcall
    // are described as a direct caller uses them.
    ASSERT_EQ(S_OK, dispatchInfo->GetRefTypeOfImplType(-1, &hRef));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatchInfo->GetRefTypeInfo(hRef, info.Receive()));
    TYPEATTR *pAttr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&pAttr));
    EXPECT_EQ(TKIND_INTERFACE, pAttr->typekind);
    // The whole table is 3 + 4 + 3 = 10 slots, or 40 bytes. A method added to the interface
    // changes this number and needs a row in kMethods.
    EXPECT_EQ(10 * 4, pAttr->cbSizeVft);
    info->ReleaseTypeAttr(pAttr);

    for (const MethodShape &method : kMethods) {
        FUNCDESC *pDesc = nullptr;
        // A missing method gives -1 and stops the test here, before pDesc, still null, is used.
        ASSERT_LE(0, FindFunction(info.Get(), method.pszName, &pDesc))
            << "no method named " << testing::PrintToString(std::wstring(method.pszName));
        EXPECT_EQ(method.memid, pDesc->memid);
        EXPECT_EQ(method.oVft, pDesc->oVft);
        EXPECT_EQ(FUNC_PUREVIRTUAL, pDesc->funckind);
        EXPECT_EQ(CC_STDCALL, pDesc->callconv);
        EXPECT_EQ(VT_HRESULT, pDesc->elemdescFunc.tdesc.vt);
        // Fatal, because the loop over the types below indexes the parameter array by the expected
        // count.
        ASSERT_EQ(static_cast<short>(method.types.size()), pDesc->cParams);

        // One place more than the method name and its parameters need, so that an unexpected extra
        // name is seen. For SetValue that is 3 + 2 = 5 places, of which 4 should be filled.
        std::vector<BSTR> names(method.parameters.size() + 2, nullptr);
        UINT cNames = 0;
        EXPECT_EQ(S_OK, info->GetNames(pDesc->memid, names.data(), static_cast<UINT>(names.size()), &cNames));
        std::vector<std::wstring> parameters;
        // Starts at 1 because names[0] is the method itself.
        for (UINT i = 1; i < cNames; ++i)
            parameters.push_back(names[i] ? names[i] : L"");
        // The strings belong to the caller. Unfilled places are null, which SysFreeString accepts.
        for (BSTR name : names)
            SysFreeString(name);
        EXPECT_EQ(method.parameters, parameters);

        for (size_t i = 0; i < method.types.size(); ++i) {
            const TYPEDESC &type = pDesc->lprgelemdescParam[i].tdesc;
            // A BSTR is passed by value and carries its own type. The others are pointers, so the
            // type to compare is one level down: pnStatus is VT_PTR to VT_I4.
            if (method.types[i] == VT_BSTR) {
                EXPECT_EQ(VT_BSTR, type.vt) << i;
            } else {
                ASSERT_EQ(VT_PTR, type.vt) << i;
                EXPECT_EQ(method.types[i], type.lptdesc->vt) << i;
            }
        }
        info->ReleaseFuncDesc(pDesc);
    }
}

// The store reads its type library from its own file: a copy that is not
// (or no longer) registered still describes itself and dispatches.
TEST_F(TypeLibraryTest, WorksWithoutTheLibraryRegistered)
{
    m_store.Reset();
    auto pfnUnregister = reinterpret_cast<HRESULT(WINAPI *)()>(
        reinterpret_cast<void *>(GetProcAddress(m_hServer.Get(), "DllUnregisterServer")));
    auto pfnGetClassObject = reinterpret_cast<HRESULT(WINAPI *)(REFCLSID, REFIID, void **)>(
        reinterpret_cast<void *>(GetProcAddress(m_hServer.Get(), "DllGetClassObject")));
    ASSERT_TRUE(pfnUnregister && pfnGetClassObject);
    // TearDown unregisters once more and expects S_OK, so the export has to succeed on a server
    // that is already unregistered.
    ASSERT_EQ(S_OK, pfnUnregister());

    // Taken from the DLL's export directly, since COM can no longer find the class. These local
    // pointers are released when the test body ends, before TearDown frees the library.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, pfnGetClassObject(CLSID_SettingsStore, IID_IClassFactory, factory.ReceiveVoid()));
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IDispatch, dispatch.ReceiveVoid()));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Receive()));
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Save")};
    DISPID id = 0;
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(3, id);
    LONG nStatus = -1;
    VARIANT status;
    VariantInit(&status);
    // Save's only parameter is an output, so it is passed by reference and Invoke has to write
    // through it into nStatus, turning the -1 into 0.
    V_VT(&status) = VT_BYREF | VT_I4;
    V_I4REF(&status) = &nStatus;
    // One positional argument and no named ones.
    DISPPARAMS params = {&status, nullptr, 1, 0};
    EXPECT_EQ(S_OK,
              dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, nStatus);
}

} // namespace
