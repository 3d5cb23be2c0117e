// The fake UI library's control interface, shared by the DLL and the tests.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

constexpr int FakeUiMaxAnswers = 4;
constexpr int FakeUiMaxButtons = 3;
constexpr int FakeUiTextCapacity = 512;
constexpr int FakeUiMessageCapacity = 2048;

struct FakeUiConfig
{
    LONG nInitResult;                 // what InitTessaran returns
    LONG nShowResult;                 // what ShowAlertWindow returns
    LONG anAnswers[FakeUiMaxAnswers]; // offered to the callback in turn until one is accepted
    LONG nAnswers;
    LONG nPostQuitCode;       // non-zero: post WM_QUIT with it instead of calling back
    DWORD dwDelayMs;          // from the show (or the gate) to the answer
    char szGateEvent[64];     // when set, the delay starts once this event is signalled
    char szShownEvent[64];    // when set, signalled as soon as an alert is shown
    char szLogPath[MAX_PATH]; // when set, "<tag> shown" / "<tag> answered" lines are appended
    char szTag[16];
    LONG nFaultIn; // FakeUiFault*: the export that writes through null
};

constexpr LONG FakeUiFaultNone = 0;
constexpr LONG FakeUiFaultInit = 1;
constexpr LONG FakeUiFaultShow = 2;

struct FakeUiButtonCopy
{
    HICON hIcon;
    char szText[FakeUiTextCapacity];
    LONG nCommand;
};

// What the last ShowAlertWindow received, copied out while it was valid.
struct FakeUiState
{
    LONG nInitCalls;
    LONG nShowCalls;
    LONG nWidth;
    LONG nStyle;
    HBITMAP hPicture;
    HICON hLargeIcon;
    char szFirstText[FakeUiTextCapacity];
    char szMessage[FakeUiMessageCapacity];
    char szSecondText[FakeUiTextCapacity];
    LONG nButtons;
    FakeUiButtonCopy aButtons[FakeUiMaxButtons];
    const void *pButtonBlock; // addresses as received
    const char *apszButtonTexts[FakeUiMaxButtons];
    PFN_AlertQuitCallback pfnCallback;
    LONG nReserved;
    LONG anCallbackResults[FakeUiMaxAnswers]; // what the callback returned for each answer
    LONG nCallbackCalls;
    BOOL bTextsValidAtAnswer; // the texts still read the same when answering
    DWORD dwShowThread;
    DWORD dwAnswerThread;
    LONG nPendingTimers; // timers of the fake not yet killed
};

typedef void(WINAPI *PFN_FakeUi_Configure)(const FakeUiConfig *pConfig);
typedef void(WINAPI *PFN_FakeUi_GetState)(FakeUiState *pState);
