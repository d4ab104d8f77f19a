/* Resource identifiers of CamPerch. Plain #defines so that both the C++ code and the resource
   script compiler read the same table. */
#ifndef CAMPERCH_RESOURCE_H
#define CAMPERCH_RESOURCE_H

/* Dialogs */
#define IDD_ABOUTBOX            100 /* "About CamPerch": icon, version line, OK */
#define IDD_CAMPERCH_DIALOG     102 /* main dialog, never shown */
#define IDD_GENERAL             107 /* kept in the resources, no code path shows it */
#define IDD_PICTURE             108 /* kept in the resources, no code path shows it */
#define IDD_AUDIO               109 /* kept in the resources, no code path shows it */

/* Icon and menu */
#define IDR_MAINFRAME           128
#define IDR_TRAY_MENU           129 /* popup "EXIT" */

/* Strings */
#define IDS_ABOUTBOX            101 /* system-menu item */
#define IDS_VPROPERTY_PAGE      32771
#define IDS_KESTREL_CAMERA      32773

/* Commands */
#define IDM_ABOUTBOX            0x0010 /* system command; the low four bits belong to the system */
#define ID_LAUNCH               32771
#define ID_EXIT                 32773

/* Controls of the unused dialogs */
#define IDC_FLICKERLESS         1000
#define IDC_REGION              1001
#define IDC_BACKLIGHT           1002
#define IDC_RESOLUTION          1003
#define IDC_FRAME_RATE          1004
#define IDC_MIRROR              1005
#define IDC_BLACK_WHITE         1006
#define IDC_FULL_AUTO           1007
#define IDC_MIC_VOLUME          1008

#endif
