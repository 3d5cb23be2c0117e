/*
 * Ravelgate SDK.
 *
 * Tolvaran.dll judges, for each outgoing e-mail, whether a mass-mailing worm
 * rather than the user sent it. Hosts load the library, may call
 * Ravelgate_Initialize once, call Ravelgate_IsPossibleFromWorm for every
 * e-mail about to be sent, and call Ravelgate_UnInitialize at the end.
 *
 * This header declares everything a host or a suite component needs:
 * the COM interfaces (generated from ravelgate.idl), the exports, the codes
 * and the records exchanged with the suite's UI library.
 */
#ifndef RAVELGATE_RAVELGATE_H
#define RAVELGATE_RAVELGATE_H

#include <windows.h>
#include <ole2.h>

#include "ravelgate_idl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Exports of Tolvaran.dll, by undecorated name.
 * ------------------------------------------------------------------------- */

/* Verdict of Ravelgate_IsPossibleFromWorm. */
enum Verdict
{
    VerdictNone = 0,    /* an exception or fault ended the call early */
    VerdictAllow = 1,   /* let the e-mail go */
    VerdictStop = 2,    /* worm-like sending, to be acted on */
    VerdictReported = 3 /* worm-like sending, reported only (bQueryOnly) */
};

/* Opens the process's send history and loads the alert images; non-zero
 * when a history exists afterwards. Optional: the verdict call does both
 * on first use. */
typedef LONG(WINAPI *PFN_Ravelgate_Initialize)(void);

/* Releases the send history and the alert images; 1 when a history was
 * released. */
typedef LONG(WINAPI *PFN_Ravelgate_UnInitialize)(void);

/*
 * Judges one outgoing e-mail and returns a Verdict. pMailItem is any
 * interface of the host's mail item (queried for IID_MailItem, no reference
 * kept); a signalled hSkipEvent (may be NULL) lets the e-mail pass unchecked;
 * a non-zero bQueryOnly tests without recording and without asking the user.
 * Blocks while an alert is shown; call on a thread that is not in the
 * multithreaded apartment.
 */
typedef LONG(WINAPI *PFN_Ravelgate_IsPossibleFromWorm)(IUnknown *pMailItem, HANDLE hSkipEvent, LONG bQueryOnly);

/*
 * Linking the exports directly: define RAVELGATE_LINK_EXPORTS (the package's
 * target Ravelgate::tolvaran does) and link libTolvaran.dll.a. The host then
 * fails to start without Tolvaran.dll on its search path; load the module
 * with LoadLibrary and GetProcAddress to do without it.
 */
#ifdef RAVELGATE_LINK_EXPORTS
__declspec(dllimport) LONG WINAPI Ravelgate_Initialize(void);
__declspec(dllimport) LONG WINAPI Ravelgate_UnInitialize(void);
__declspec(dllimport) LONG WINAPI Ravelgate_IsPossibleFromWorm(IUnknown *pMailItem, HANDLE hSkipEvent, LONG bQueryOnly);
#endif

#define RAVELGATE_MODULE_NAME "Tolvaran.dll"
#define RAVELGATE_EXPORT_INITIALIZE "Ravelgate_Initialize"
#define RAVELGATE_EXPORT_UNINITIALIZE "Ravelgate_UnInitialize"
#define RAVELGATE_EXPORT_VERDICT "Ravelgate_IsPossibleFromWorm"

/* ---------------------------------------------------------------------------
 * Detection.
 * ------------------------------------------------------------------------- */

/* Which heuristic fired. */
enum DetectionReason
{
    ReasonNone = 0,
    ReasonSimilarMails = 1,
    ReasonSendRate = 2,
    ReasonTooManyRecipients = 3
};

/* Properties read through MailItem::GetText, each into a 4096-byte buffer. */
enum MailProperty
{
    MailPropertySubject = 207,
    MailPropertyBody = 208,
    MailPropertyRecipients = 210, /* addresses separated by ";" */
    /* Optional: the program that sends the e-mail, in the words the slide
     * alert shows after "Sent by:" (such as "a mail client on
     * 127.0.0.1:54321"). Read only when an alert is shown; a host without
     * it returns a failure code, and the alert names the host's process. */
    MailPropertySendingProgram = 230
};

#define RAVELGATE_MAIL_TEXT_SIZE 4096

/* How the verdict was reached, as VerdictEvents::OnVerdict tells it. */
enum VerdictHandling
{
    VerdictHandlingNotFlagged = 1, /* no test fired: VerdictAllow */
    VerdictHandlingReported = 2,   /* fired, bQueryOnly: VerdictReported */
    VerdictHandlingAutomatic = 3,  /* fired, automatic handling on: VerdictStop without asking */
    VerdictHandlingAnswered = 4,   /* fired, an alert was shown: the verdict follows its answer */
    VerdictHandlingNotAsked = 5    /* fired, but no alert could be shown (no display, no UI
                                      component): nobody was asked and the e-mail is let go,
                                      VerdictAllow */
};

/* Settings-store keys (VT_I4 values). */
#define RAVELGATE_KEY_ENABLE "RG:ENABLE"             /* non-zero: feature on */
#define RAVELGATE_KEY_AUTOCLEAN "HMO:AutoClean"      /* bit 3: automatic clean */
#define RAVELGATE_KEY_PATTERN "RG:PATTERN"           /* similar-mail test on */
#define RAVELGATE_KEY_MINTIMELIMIT "RG:MINTIMELIMIT" /* bits 16-31 on, 8-15 seconds, 0-7 count */
#define RAVELGATE_KEY_MAXRCPT "RG:MAXRCPT"           /* bits 16-31 on, 0-15 limit */
#define RAVELGATE_AUTOCLEAN_BIT 0x00000008

/* ---------------------------------------------------------------------------
 * Alerts.
 * ------------------------------------------------------------------------- */

/* Code with which an alert ends. */
enum AlertResult
{
    AlertStop = 1001,    /* stop the e-mail: verdict 2 */
    AlertDetails = 1002, /* from the slide alert: open the HTML dialog */
    AlertAllow = 1003,   /* let it go */
    AlertNoAnswer = 1004 /* no answer yet */
};

/*
 * Property numbers of the "EmailInformation" object that the HTML alert page
 * reads with EmailInformation.GetProperty(n); each returns a string.
 */
enum EmailInfoProperty
{
    EmailPropertyRecipients = 2001,
    EmailPropertySubject = 2002,
    EmailPropertyBody = 2003,
    EmailPropertyAlertCaption = 2004
};

/*
 * The alert page's contract with the HTML dialog component:
 *  - the page is "Ravelgate.html" inside Ravelpack.dll, navigated to as
 *    vxp://<short path of Ravelpack.dll>::Ravelgate.html;
 *  - the component gives the page the property "EmailInformation", an
 *    IDispatch whose method GetProperty(n) takes an EmailInfoProperty and
 *    returns a string; the page reads it with
 *        window.external.GetProperty("EmailInformation")
 *    and inserts every text as a text node, never as markup;
 *  - the page answers once, with window.external.RaiseEvent(code):
 *        AlertStop    (1001) "Stop this e-mail"
 *        AlertDetails (1002) "Let it go this time": from the dialog this
 *                            lets the e-mail go without further question
 *        AlertAllow   (1003) "I sent it: allow"
 *    and the component reports the answer by calling
 *    HtmlDialogEvents::OnDialogEvent with the code as its seventh argument
 *    (dwExitCode); the other arguments are 0;
 *  - when the window is closed through its system menu, the component
 *    reports AlertNoAnswer (1004) the same way, so the alert always ends
 *    (and the e-mail is let go).
 */
#define RAVELGATE_ALERT_PAGE "Ravelgate.html"
#define RAVELGATE_LAYOUT_FILE "config.ini"
#define RAVELGATE_HTML_PROPERTY "EmailInformation"

/*
 * The identity by which Tolvaran.dll introduces itself to the suite's COM
 * components (IOleObject::SetHostNames, HtmlDialog::ExtractResource).
 */
#define RAVELGATE_CALLER_IDENTITY_TEXT "{F9DDE327-64E1-4D08-BC2F-5456349D273A}"
extern const WCHAR CallerIdentity[39]; /* 38 characters and the terminator */

/* Braced text of CLSID_UiLibraryLocator, as looked up under HKCR\CLSID. */
#define RAVELGATE_UI_LIBRARY_LOCATOR_TEXT "{E3E653CB-B8AE-40D8-8B6B-D699909E18ED}"
#define RAVELGATE_UI_LIBRARY_NAME "Tessaran.DLL"

/* One button of the slide alert. */
typedef struct SlideAlertButton
{
    HICON hIcon; /* 16 x 16 */
    const char *pszText;
    LONG nCommand; /* the AlertResult the button delivers */
} SlideAlertButton;

/* What ShowAlertWindow shows. All texts are ANSI, zero-terminated. */
typedef struct SlideAlertInfo
{
    LONG nWidth; /* slide width in pixels */
    LONG nStyle; /* always 2 */
    HBITMAP hPicture;
    HICON hLargeIcon; /* 32 x 32 */
    const char *pszFirstText;
    const char *pszMessage;
    const char *pszSecondText;
    LONG nButtons; /* 3 */
    const SlideAlertButton *pButtons;
} SlideAlertInfo;

/* Called by the UI library, on the thread that showed the alert, with the
 * command of the chosen button; 1 when the code was accepted. */
typedef LONG(WINAPI *PFN_AlertQuitCallback)(LONG nCode, LONG nUnused);

/* Exports of the UI library Tessaran.DLL. */
typedef LONG(WINAPI *PFN_InitTessaran)(void); /* 0: ready */
typedef LONG(WINAPI *PFN_ShowAlertWindow)(const SlideAlertInfo *pInfo, PFN_AlertQuitCallback pfnQuit,
                                          LONG nReserved); /* 0: shown */

#ifdef __cplusplus
}

static_assert(sizeof(SlideAlertButton) == 12, "button record is 12 bytes");
static_assert(sizeof(SlideAlertInfo) == 36, "slide alert descriptor is 36 bytes");
#endif

#endif /* RAVELGATE_RAVELGATE_H */
