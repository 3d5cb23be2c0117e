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

namespace {

constexpr DWORD HtmlQuitSwitch = 18;
constexpr int HtmlCaptionCapacity = 261;
constexpr size_t HtmlUrlCapacity = 1024;
constexpr LONG AlertPageDefaultWidth = 453;
constexpr LONG AlertPageDefaultHeight = 365;

} // namespace

int WormAlert::ShowHtmlDialog(CHtmlDialog *dialog)
{
    AlertLayoutFile layoutFile(LayoutFileName, LayoutPageSection);

    auto steps = [&]() -> int {
        if (!dialog)
            return 0;
        if (!dialog->Init(HtmlQuitSwitch))
            return 0;

        // One e-mail information object per alert.
        m_pDispatchObject = nullptr;
        m_pDispatch.Reset();
        EmailInfoDispatch *pObject = EmailInfoDispatch::Create();
        if (!pObject)
            return 0;
        // Nobody holds a reference yet: one round trip frees it when it
        // cannot serve the page.
        pObject->AddRef();
        ravelgate::ComPtr<EmailInfoDispatch> object;
        object.Attach(pObject);
        if (pObject->Init(m_pEmail) && SUCCEEDED(pObject->QueryInterface(IID_IDispatch, m_pDispatch.ReceiveVoid())) &&
            m_pDispatch)
            m_pDispatchObject = pObject;
        else
            m_pDispatch.Reset();
        object.Reset();
        if (!m_pDispatchObject)
            return 0;

        VARIANT property;
        VariantInit(&property);
        V_VT(&property) = VT_DISPATCH;
        V_DISPATCH(&property) = m_pDispatch.Get();
        if (!dialog->SetProperty(RAVELGATE_HTML_PROPERTY, &property))
            return 0;

        char szCaption[HtmlCaptionCapacity] = {};
        LoadResourceText(ResourceLibrary, IDS_HTML_DIALOG_CAPTION, szCaption, HtmlCaptionCapacity);

        // Without a layout file the read still leaves the defaults, option on.
        PageLayout layout = {};
        int bOption = 1;
        layoutFile.ReadPageLayout(RAVELGATE_ALERT_PAGE, LayoutLibraryFile, &layout, &bOption, AlertPageDefaultWidth,
                                  AlertPageDefaultHeight, nullptr);

        if (!dialog->Create(szCaption, &layout, 1, bOption, 1))
            return 0;

        char szUrl[HtmlUrlCapacity] = {};
        std::snprintf(szUrl, sizeof(szUrl), "vxp://%s::%s", ModuleShortPath, RAVELGATE_ALERT_PAGE);
        if (!dialog->Navigate(szUrl))
            return 0;
        return 1;
    };

    int nResult = 0;
    try {
        nResult = steps();
    } catch (const ravelgate::ComponentFault &) {
        throw; // the copy goes with layoutFile
    } catch (...) {
        nResult = 0;
    }
    // The page has what it needs; the copy must not outlive the flow.
    layoutFile.RemoveTempFile();
    return nResult;
}
