// The support library's C interface: start-up, the About box, the folder browser, the help box.
#pragma once

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#define LWUSR_API __attribute__((visibility("default")))

// A window handle: a `QWidget *` passed as `void *`, or null for no parent. Texts are
// zero-terminated UTF-8; a null text counts as empty. Every function is called on the application's
// user-interface thread; the dialogs need a QApplication and do nothing without one.
typedef void *LWWindowHandle;

// Loads the library's own style sheet for its dialogs (the application's style sheet is left
// alone). Needs no QApplication, so it may run before any window exists. Always true.
LWUSR_API bool LWInitializeLib(void);

// Drops the library's style sheet: later dialogs show the application's plain look.
LWUSR_API void LWUninitializeLib(void);

// Shows the About box ("About <product>", the product name and the version text) modally and
// returns when it is closed.
LWUSR_API void LWAboutDlg(LWWindowHandle in_parent, const char *in_product, const char *in_version);

// Shows a folder chooser titled with the prompt, opening at the starting folder when that folder
// exists. Empties the selected browse folder first; true when a folder of the file system was
// chosen, which then becomes the selected browse folder. The chooser always has an editable path
// field, so the new-style flag changes nothing.
LWUSR_API bool LWBrowseForFolder(
    LWWindowHandle in_owner, const char *in_startFolder, const char *in_prompt, bool in_newStyle);

// The selected browse folder as UTF-8, owned by the library: empty until a browse succeeds, valid
// until the next LWBrowseForFolder. Never null.
LWUSR_API const char *LWGetSelectedBrowseFolder(void);

// Shows the file's rich text (Markdown for .md/.markdown, otherwise HTML, or plain text when the
// contents do not look like markup) read-only in the "Quick Help" box, modally. A file that cannot
// be read is reported inside the box.
LWUSR_API void LWQuickHelp(LWWindowHandle in_parent, const char *in_path);

#ifdef __cplusplus
}
#endif
