#pragma once
// Module-wide state of the plug-in library: its module handle, the string
// lookup and the entry routine the loader calls.
#include "host/sdk/HostSDK.h"

extern Win32::HINSTANCE hInstance;

// The text of string-table entry id.  The text lives in one shared buffer that
// the next call overwrites; an id the table lacks, or a call before the module
// handle is known, gives "".
const wchar_t* GetString(int id);

Win32::BOOL DllMain(Win32::HINSTANCE hinstDLL, Win32::DWORD fdwReason, Win32::LPVOID lpvReserved);

// The module's resources: string table, rollup dialogs and manifest.
extern const Win32::ModuleResources lorimResources;

// Host SDK version word of this build.
#ifndef WQ_HOST_RELEASE
#error WQ_HOST_RELEASE must name the host release of the build (2017, 2018 or 2019)
#endif
#if WQ_HOST_RELEASE == 2017
#define WQ_SDK_VERSION ((19000ul << 16) | (48ul << 8) | 0ul)
#elif WQ_HOST_RELEASE == 2018
#define WQ_SDK_VERSION ((20000ul << 16) | (50ul << 8) | 0ul)
#elif WQ_HOST_RELEASE == 2019
#define WQ_SDK_VERSION ((21000ul << 16) | (52ul << 8) | 0ul)
#else
#error unknown host release
#endif

// WQ_NEWER_SOURCES: 1 for the newer state of the plug-in sources (every build
// but the one for host release 2017 against the debug run-time).
#ifndef WQ_NEWER_SOURCES
#error WQ_NEWER_SOURCES must be 0 or 1
#endif

// The create callbacks preview snapping on free mouse movement in every host
// release but 2019.
#define WQ_SNAP_PREVIEW (WQ_HOST_RELEASE != 2019)

// Resource ids.
enum {
  IDS_LIBDESCRIPTION = 1,
  IDS_CATEGORY = 2,
  IDS_CLASS_NAME = 3,
  IDS_PARAMETERS = 4,
  IDS_SPIN = 5,
  IDS_LORIM_NODE = 6,
  IDS_CREATION_METHOD = 7,
  IDS_KEYBOARD_ENTRY = 8,
  IDS_LENGTH = 9,
  IDS_WQARC_NODE = 10,
  IDS_WQARC_CLASS_NAME = 102,
  IDD_LORIM_PARAMS = 160,
  IDD_LORIM_TYPEIN = 165,
  IDD_WQARC_PARAMS = 166,
  IDD_WQARC_TYPEIN = 167,
  IDR_MANIFEST = 2,
  IDC_TI_POSX = 3019,
  IDC_TI_POSXSPIN = 3020,
  IDC_TI_POSY = 3021,
  IDC_TI_POSYSPIN = 3022,
  IDC_TI_CREATE = 3023,
  IDC_TI_POSZ = 3024,
  IDC_TI_POSZSPIN = 3025,
};
