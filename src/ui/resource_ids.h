/* Resource identifiers, shared by the resource script and the code. Plain defines only: windres
   reads this file too. All resources are in language 1033 (English, United States). */
#ifndef STUB_UI_RESOURCE_IDS_H
#define STUB_UI_RESOURCE_IDS_H

#define IDR_PAYLOAD 1   /* RT_RCDATA: the payload, written by the packer */
#define IDD_PREPARING 1 /* RT_DIALOG: the progress window */
#define IDI_MAIN 1      /* RT_GROUP_ICON: the icon the shell shows for the file */

/* The message catalogue. There is no string 4. */
#define IDS_CAPTION 1         /* "%1" receives the version text */
#define IDS_PACKAGE_CORRUPT 2 /* shown as loaded */
#define IDS_NO_TEMP_DIR 3     /* "%1" receives the workspace directory */
#define IDS_NO_TEMP_FILE 5    /* "%1" receives the payload file path */

#endif
