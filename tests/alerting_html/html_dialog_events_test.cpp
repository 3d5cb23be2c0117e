// The HTML dialog's event sink: which interfaces it answers and when an
// event ends the alert's message loop.
#include <windows.h>

#include <gtest/gtest.h>
#include <ravelgate/ravelgate.h>

#include "alerting/html_dialog_events.h"
#include "html_test_support.h"

namespace {

using Sink = ravelgate::HtmlDialogEvents;

// The WM_QUIT waiting in this thread's queue, if any.
bool TakeQuit(WPARAM *pCode)
{
    // Messages ahead of WM_QUIT are removed and dropped without being dispatched. The code is
    // written only when true is returned; false means the queue ran empty without a quit.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            *pCode = msg.wParam;
            return true;
        }
    }
    return false;
}

TEST(HtmlDialogEventsTest, AnswersOnlyItsOwnInterfaceAndIUnknown)
{
    Sink *pSink = Sink::Create(18);
    ASSERT_NE(pSink, nullptr);
    // Created with one reference, the caller's.
    EXPECT_EQ(pSink->AddRef(), 2u);
    EXPECT_EQ(pSink->Release(), 1u);

    const struct
    {
        const char *pszName;
        const IID *piid;
        HRESULT hr;
    } cases[] = {
        {"IUnknown", &IID_IUnknown, S_OK},
        {"HtmlDialogEvents", &IID_HtmlDialogEvents, S_OK},
        {"IDispatch", &IID_IDispatch, E_NOINTERFACE},
        {"HtmlDialog", &IID_HtmlDialog, E_NOINTERFACE},
        {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        // A non-null start value shows that a refused query sets the pointer to null.
        void *pv = reinterpret_cast<void *>(1);
        EXPECT_EQ(pSink->QueryInterface(*c.piid, &pv), c.hr);
        if (c.hr == S_OK) {
            // Both accepted interfaces must give the same pointer, the sink seen as the global
            // HtmlDialogEvents interface.
            EXPECT_EQ(pv, static_cast<::HtmlDialogEvents *>(pSink));
            EXPECT_EQ(pSink->Release(), 1u); // the query's reference
        } else {
            EXPECT_EQ(pv, nullptr);
        }
    }
    EXPECT_EQ(pSink->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(pSink->Release(), 0u);
}

TEST(HtmlDialogEventsTest, EventPostsTheSeventhArgumentAsQuitCodeOnlyWithTheSwitch)
{
    // A quit message left over from earlier work on this thread would be taken for the sink's own.
    htmltest::DrainMessages();
    const struct
    {
        // Switches 18 and 1 must both post the quit message and 0 must not, whatever the event
        // code is.
        DWORD nSwitch;
        DWORD dwCode;
        bool bQuit;
    } cases[] = {
        {18, 1001, true}, {18, 1003, true}, {18, 4711, true}, {1, 1002, true}, {0, 1001, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "switch " << c.nSwitch << " code " << c.dwCode);
        Sink *pSink = Sink::Create(c.nSwitch);
        ASSERT_NE(pSink, nullptr);
        // The eight arguments differ from one another, so a sink that took its quit code from the
        // wrong position would be noticed.
        EXPECT_EQ(pSink->OnDialogEvent(11, 12, 13, 14, 15, 16, c.dwCode, 18), S_OK);
        WPARAM nCode = 0;
        EXPECT_EQ(TakeQuit(&nCode), c.bQuit);
        if (c.bQuit) {
            EXPECT_EQ(nCode, c.dwCode);
        }
        // Returns 0 because handling the event left no extra reference on the sink.
        EXPECT_EQ(pSink->Release(), 0u);
    }
}

} // namespace
