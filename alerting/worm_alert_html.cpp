#include "alerting/worm_alert.h"

#include <cstdio>

#include <ravelgate/ravelgate.h>

#include "alerting/alert_layout_file.h"
#include "alerting/email_info_dispatch.h"
#include "alerting/html_dialog.h"
#include "alerting/message_loop.h"
#include "support/foreign_call.h"
#include "support/process_globals.h"
#include "resources/resource_ids.h"

namespace ravelgate {

namespace {

constexpr DWORD kHtmlQuitSwitch = 18;
constexpr int kHtmlCaptionCapacity = 261;
constexpr size_t kHtmlUrlCapacity = 1024;
constexpr LONG kAlertPageDefaultWidth = 453;
constexpr LONG kAlertPageDefaultHeight = 365;

} // namespace

bool WormAlert::ShowHtmlDialog(CHtmlDialog *dialog)
{
    AlertLayoutFile layoutFile(kLayoutFileName, kLayoutPageSection);

    auto steps = [&]() -> bool {
        if (!dialog)
            return false;
        if (!dialog->Init(kHtmlQuitSwitch))
            return false;

        // One e-mail information object per alert.
        m_pDispatchObject = nullptr;
        m_pDispatch.Reset();
        EmailInfoDispatch *pObject = EmailInfoDispatch::Create();
        if (!pObject)
            return false;
        ravelgate::ComPtr<EmailInfoDispatch> object; // the creator's reference
        object.Attach(pObject);
        if (pObject->Init(m_pEmail) && SUCCEEDED(pObject->QueryInterface(IID_IDispatch, m_pDispatch.ReceiveVoid())) &&
            m_pDispatch)
            m_pDispatchObject = pObject;
        else
            m_pDispatch.Reset();
        // m_pDispatch keeps the object alive, or this frees it when it
        // cannot serve the page.
        object.Reset();
        if (!m_pDispatchObject)
            return false;

        VARIANT property;
        VariantInit(&property);
        V_VT(&property) = VT_DISPATCH;
        V_DISPATCH(&property) = m_pDispatch.Get();
        if (!dialog->SetProperty(RAVELGATE_HTML_PROPERTY, &property))
            return false;

        char szCaption[kHtmlCaptionCapacity] = {};
        LoadResourceText(ResourceLibrary, IDS_HTML_DIALOG_CAPTION, szCaption, kHtmlCaptionCapacity);

        // Without a layout file the read still leaves the defaults, option on.
        PageLayout layout = {};
        int bOption = 1;
        layoutFile.ReadPageLayout(RAVELGATE_ALERT_PAGE, kLayoutLibraryFile, &layout, &bOption, kAlertPageDefaultWidth,
                                  kAlertPageDefaultHeight, nullptr);

        if (!dialog->Create(szCaption, &layout, 1, bOption, 1))
            return false;

        char szUrl[kHtmlUrlCapacity] = {};
        std::snprintf(szUrl, sizeof(szUrl), "vxp://%s::%s", ModuleShortPath, RAVELGATE_ALERT_PAGE);
        if (!dialog->Navigate(szUrl))
            return false;
        return true;
    };

    bool bShown = false;
    try {
        bShown = steps();
    } catch (const ravelgate::ComponentFault &) {
        throw; // the copy goes with layoutFile
    } catch (...) {
        // A component's own C++ exception comes through its call: no dialog.
        bShown = false;
    }
    // The page has what it needs; the copy must not outlive the flow.
    layoutFile.RemoveTempFile();
    return bShown;
}

} // namespace ravelgate
