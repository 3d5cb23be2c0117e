/* Identifiers of the items the module takes from its resource libraries.
   Plain #defines only: this header is read by both the C++ compiler and windres. */
#ifndef RAVELGATE_RESOURCES_RESOURCE_IDS_H
#define RAVELGATE_RESOURCES_RESOURCE_IDS_H

/* Ravelpack.dll: strings of the slide alert. */
#define IDS_SLIDE_FIRST_TEXT 1
#define IDS_SLIDE_SECOND_TEXT 3
#define IDS_SLIDE_BUTTON_STOP 4    /* answer 1001 */
#define IDS_SLIDE_BUTTON_DETAILS 5 /* answer 1002 */
#define IDS_SLIDE_BUTTON_ALLOW 6   /* answer 1003 */

/* Ravelpack.dll: FormatMessage texts of the alert message.
   Numeric inserts carry !d!, text inserts none. */
#define IDS_MESSAGE_RECIPIENTS 8 /* %1!d! recipient count, %2 subject */
#define IDS_MESSAGE_SIMILAR 9    /* %1 subject */
#define IDS_MESSAGE_RATE 10      /* %1!d! e-mail count, %2!d! seconds, %3 subject */

/* Ravelpack.dll: caption of the HTML alert dialog. */
#define IDS_HTML_DIALOG_CAPTION 11

/* Ravelpack.dll: FormatMessage texts of the alert caption. */
#define IDS_CAPTION_RECIPIENTS 13 /* %1!d! recipient count */
#define IDS_CAPTION_SIMILAR 14    /* no inserts */
#define IDS_CAPTION_RATE 15       /* %1!d! e-mail count, %2!d! seconds */

/* Ravelpack.dll: FormatMessage text of the line that names the sending
   program before the slide alert's second text: %1 the program. */
#define IDS_SLIDE_SENDER_TEXT 18

/* Ravelpack.dll: the two parts of the automatic-mode prompt's text. */
#define IDS_AUTOMODE_TEXT_FIRST 16
#define IDS_AUTOMODE_TEXT_SECOND 17

/* Ravelpack.dll: the automatic-mode prompt and its controls. */
#define IDD_AUTOMODE_PROMPT 112
#define IDC_AUTOMODE_ICON 1000
#define IDC_AUTOMODE_CHECK 1001
#define IDC_AUTOMODE_TEXT 1002
/* The OK button is IDOK (1). */
#define IDC_AUTOMODE_OK 1

/* Ravelpack.dll: 16 x 16 icon of the slide alert's stop button. */
#define IDI_ALERT_STOP_SMALL 101

/* Hullpack.dll: the alert images. */
#define IDB_HULLPACK_ALERT_PICTURE 39 /* bitmap, its own size */
#define IDI_HULLPACK_ALLOW 25         /* icon, 16 x 16, answer 1003 */
#define IDI_HULLPACK_DETAILS 28       /* icon, 16 x 16, answer 1002 */
#define IDI_HULLPACK_LARGE 38         /* icon, 32 x 32, the alert's large icon */

/* Files stored in Ravelpack.dll, found by name with this resource type. */
#define RAVELGATE_RT_HTML 23
#define RAVELGATE_LAYOUT_FILE_NAME "config.ini"
#define RAVELGATE_ALERT_PAGE_NAME "Ravelgate.html"

#endif
