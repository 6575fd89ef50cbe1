// The target directory dialog: proposes the temporary directory, lets the
// user type a path or pick a folder, and stores the confirmed text.
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

// Fills `path` with the picked folder and returns 1, or returns 0 when the shell allocator is
// unavailable, the picker is cancelled or the item has no file-system path.
int BrowseForTargetDir(HWND owner, char *path) {
    IMalloc *allocator = nullptr;
    if (SHGetMalloc(&allocator) != 0 || !allocator) return 0;
    char title[MAX_PATH];
    char displayName[MAX_PATH];
    LoadStringA(g_sfx.instance, IDS_BROWSE_TITLE, title, MAX_PATH);
    BROWSEINFOA info = {owner, nullptr, displayName, title, BIF_RETURNONLYFSDIRS, nullptr, 0, 0};
    BOOL result = FALSE;
    LPITEMIDLIST items = SHBrowseForFolderA(&info);
    if (items) {
        result = SHGetPathFromIDListA(items, path);
        allocator->Free(allocator, items);
    }
    allocator->Release(allocator);
    return result ? 1 : 0;
}

INT_PTR TargetDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    static char browsed[MAX_PATH];
    switch (message) {
    case WM_INITDIALOG: {
        char temp[MAX_PATH];
        DWORD length = GetTempPathA(MAX_PATH, temp);
        if (length > 0 && length < MAX_PATH) SetDlgItemTextA(window, IDC_TARGET_EDIT, temp);
        // Puts the dialog one icon's width and height from the screen's top-left corner;
        // DM_REPOSITION then keeps it inside the display.
        SetWindowPos(window, nullptr, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER);
        SendMessageA(window, DM_REPOSITION, 0, 0);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // The typed text, cut to MAX_PATH, goes to the global target, which SfxMain then makes
            // absolute.
            GetDlgItemTextA(window, IDC_TARGET_EDIT, g_sfx.targetDir, MAX_PATH);
            // 1 is the value SfxMain takes as confirmed; 0 makes it return the cancelled status.
            EndDialog(window, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(window, 0);
            return TRUE;
        case IDC_BROWSE:
            // A cancelled or failed pick leaves the typed text unchanged.
            if (BrowseForTargetDir(window, browsed)) SetDlgItemTextA(window, IDC_TARGET_EDIT, browsed);
            return FALSE;
        default:
            return TRUE;
        }
    default:
        return FALSE;
    }
}
