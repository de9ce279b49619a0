// The module's resource script: string table, the four rollup dialogs and the
// manifest (language 1033).  Sizes and positions are dialog units.
#include "plugin/Module.h"

using namespace Win32;

namespace {

// The language of every string and dialog below.
constexpr WORD kEnglishUS = 1033;

// Looked up by id through GetString; the ids come from Module.h.
const StringResource strings[] = {
    {IDS_LIBDESCRIPTION, L"Lorim shape"},
    {IDS_CATEGORY, L"WQ Splines"},
    {IDS_CLASS_NAME, L"Lorim"},
    {IDS_PARAMETERS, L"Parameters"},
    {IDS_SPIN, L"Spin"},
    {IDS_LORIM_NODE, L"Lorim"},
    {IDS_CREATION_METHOD, L"Creation Method"},
    {IDS_KEYBOARD_ENTRY, L"Keyboard Entry"},
    {IDS_LENGTH, L"Length"},
    {IDS_WQARC_NODE, L"WQArc"},
    {IDS_WQARC_CLASS_NAME, L"WQArc"},
};

// Each macro expands to one control: id (-1 for static controls), window class, text, x, y, width,
// height in dialog units, and style. Labels are 8 high, edits and spinners 10 high, and spinners 7
// wide.
#define LABEL(text, x, y, w) {-1, L"Static", text, x, y, w, 8, CTRL_LABEL}
#define LABEL_LEFT(text, x, y, w) {-1, L"Static", text, x, y, w, 8, CTRL_LABEL_LEFT}
#define GROUP(text, x, y, w, h) {-1, L"Button", text, x, y, w, h, CTRL_GROUPBOX}
#define EDIT(id, x, y, w) {id, L"CustEdit", L"", x, y, w, 10, CTRL_EDIT}
#define SPIN(id, x, y) {id, L"SpinnerControl", L"", x, y, 7, 10, CTRL_SPINNER}
#define CHECK(id, text, x, y) {id, L"Button", text, x, y, 12, 11, CTRL_CHECKBOX}
#define BUTTON(id, text, x, y, w, h) {id, L"CustButton", text, x, y, w, h, CTRL_BUTTON}

// Each EDIT is followed by the SPIN that descParam pairs with it, placed at the edit's x plus
// width. The four checkbox ids are the ones LorimDlgProc watches.
const DialogControl lorimParams[] = {
    LABEL(L"Steps count:", 5, 7, 44), EDIT(1004, 51, 7, 36), SPIN(1009, 87, 7),
    GROUP(L"Length", 3, 20, 99, 77),
    LABEL(L"Length:", 10, 31, 35), EDIT(1010, 47, 31, 31), SPIN(1029, 78, 31),
    LABEL(L"Bias:", 10, 43, 35), EDIT(1031, 47, 43, 31), SPIN(1030, 78, 43),
    LABEL_LEFT(L"Rnd step:", 10, 57, 35), CHECK(1024, L"", 47, 57),
    LABEL(L"Seed:", 10, 70, 35), EDIT(1026, 47, 70, 31), SPIN(1025, 78, 70),
    LABEL(L"Val:", 10, 83, 35), EDIT(1028, 47, 83, 31), SPIN(1027, 78, 83),
    GROUP(L"Width", 3, 101, 99, 41),
    LABEL(L"Seed:", 10, 112, 27), EDIT(1023, 39, 112, 30), SPIN(1022, 69, 112), LABEL_LEFT(L"Rnd:", 83, 112, 16),
    LABEL(L"W:", 6, 124, 10), EDIT(1003, 17, 124, 20), SPIN(1008, 37, 124), EDIT(1020, 49, 124, 20),
    SPIN(1019, 69, 124), CHECK(1021, L"Check1", 84, 124),
    GROUP(L"Radius", 3, 146, 99, 53),
    LABEL(L"Seed:", 10, 156, 28), EDIT(1018, 40, 156, 28), SPIN(1017, 68, 156), LABEL_LEFT(L"Rnd:", 83, 156, 16),
    LABEL(L"1:", 6, 169, 10), EDIT(1001, 18, 169, 19), SPIN(1006, 37, 169), EDIT(1012, 50, 169, 18),
    SPIN(1011, 68, 169), CHECK(1015, L"Check1", 84, 169),
    LABEL(L"2:", 6, 182, 10), EDIT(1002, 18, 182, 19), SPIN(1007, 37, 182), EDIT(1014, 50, 182, 18),
    SPIN(1013, 68, 182), CHECK(1016, L"Check1", 84, 182),
};

// Controls for descTypeIn: the position triple, then edit 1000 with spinner 1005 for PB_TI_LENGTH.
const DialogControl lorimTypeIn[] = {
    LABEL(L"X:", 30, 3, 16), EDIT(IDC_TI_POSX, 48, 3, 36), SPIN(IDC_TI_POSXSPIN, 85, 3),
    LABEL(L"Y:", 30, 16, 16), EDIT(IDC_TI_POSY, 48, 16, 36), SPIN(IDC_TI_POSYSPIN, 85, 16),
    LABEL(L"Z:", 30, 29, 16), EDIT(IDC_TI_POSZ, 48, 29, 36), SPIN(IDC_TI_POSZSPIN, 85, 29),
    LABEL(L"Radius:", 14, 45, 32), EDIT(1000, 48, 45, 36), SPIN(1005, 85, 45),
    BUTTON(IDC_TI_CREATE, L"Create", 48, 60, 44, 12),
};

// Edit 1004 and spinner 1009 for the WQArc interpolation step; they share ids with Lorim's count
// controls, since each dialog resolves ids only within itself.
const DialogControl wqarcParams[] = {
    LABEL(L"Interpolate step:", 9, 8, 62), EDIT(1004, 73, 7, 19), SPIN(1009, 94, 7),
};

const DialogControl wqarcTypeIn[] = {
    LABEL(L"X:", 30, 3, 16), EDIT(IDC_TI_POSX, 48, 3, 36), SPIN(IDC_TI_POSXSPIN, 85, 3),
    LABEL(L"Y:", 30, 16, 16), EDIT(IDC_TI_POSY, 48, 16, 36), SPIN(IDC_TI_POSYSPIN, 85, 16),
    LABEL(L"Z:", 30, 29, 16), EDIT(IDC_TI_POSZ, 48, 29, 36), SPIN(IDC_TI_POSZSPIN, 85, 29),
    BUTTON(IDC_TI_CREATE, L"Create", 48, 42, 44, 12),
};

// Only for true arrays; on a pointer it would give a wrong count.
#define COUNT(a) int(sizeof(a) / sizeof((a)[0]))

// Each row gives the dialog id, language, width and height in dialog units, font and point size,
// then the controls and their count.
const DialogTemplate dialogs[] = {
    {IDD_LORIM_PARAMS, kEnglishUS, 108, 209, L"MS Sans Serif", 8, lorimParams, COUNT(lorimParams)},
    {IDD_LORIM_TYPEIN, kEnglishUS, 108, 76, L"MS Sans Serif", 8, lorimTypeIn, COUNT(lorimTypeIn)},
    {IDD_WQARC_PARAMS, kEnglishUS, 108, 27, L"MS Sans Serif", 8, wqarcParams, COUNT(wqarcParams)},
    {IDD_WQARC_TYPEIN, kEnglishUS, 108, 58, L"MS Sans Serif", 8, wqarcTypeIn, COUNT(wqarcTypeIn)},
};

// Requests the caller's own execution level; under IDR_MANIFEST it is also the activation context
// Module.cpp uses to initialise the common controls.
const char manifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security>\n"
    "      <requestedPrivileges>\n"
    "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "      </requestedPrivileges>\n"
    "    </security>\n"
    "  </trustInfo>\n"
    "</assembly>\n";

}  // namespace

// Bundles every resource of the module; Startup.cpp registers it when the library loads.
const ModuleResources lorimResources = {
    kEnglishUS, strings, COUNT(strings), dialogs, COUNT(dialogs), IDR_MANIFEST, manifest,
};
