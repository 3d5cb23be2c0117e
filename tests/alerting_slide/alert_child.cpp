// Takes one alert through the coordinator in its own process, with the fake
// UI library answering Allow. Usage:
//   slide_alert_child LOG PARENT_SHOWN_EVENT CHILD_WAITING_EVENT
// Waits until the parent's alert is up, notes in LOG that it is about to
// alert, signals CHILD_WAITING_EVENT and alerts. Exit code: the verdict, or
// 90 and up when the setup failed.
#include <windows.h>

#include <cstring>
#include <string>

#include "support/process_globals.h"
#include "support/unique_resource.h"
#include "slide_test_support.h"

namespace {

void AppendLine(const char *pszLog, const char *pszLine)
{
    const ravelgate::ScopedHandle file(CreateFileA(pszLog, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    DWORD dwWritten = 0;
    WriteFile(file.Get(), pszLine, static_cast<DWORD>(std::strlen(pszLine)), &dwWritten, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 90;
    const char *pszLog = argv[1];
    if (FAILED(CoInitialize(nullptr)))
        return 91;

    fakes::FakeHtmlDialogServer html(slidetest::RefusingHtml());
    slidetest::FakeUi ui;
    if (!ui.Loaded())
        return 92;
    FakeUiConfig config = slidetest::FakeUi::Answering(AlertAllow);
    config.dwDelayMs = 100;
    lstrcpyA(config.szLogPath, pszLog);
    lstrcpyA(config.szTag, "child");
    ui.Configure(config);

    const ravelgate::ScopedHandle parentShown(OpenEventA(SYNCHRONIZE, FALSE, argv[2]));
    const ravelgate::ScopedHandle waiting(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]));
    if (!parentShown || !waiting)
        return 93;
    if (WaitForSingleObject(parentShown.Get(), 30000) != WAIT_OBJECT_0)
        return 94;

    AppendLine(pszLog, "child waiting\n");
    SetEvent(waiting.Get());
    const int nVerdict = slidetest::ShowSimilarMailsAlert("second process");
    CoUninitialize();
    return nVerdict;
}
