#pragma once

// Writes the banner line "QUILMARK " and the version, in white.
void ShowBanner();
// Shows the pending message and asks with one key whether to keep it or delete it (D). Ends the
// run itself when there is no message file.
void ShowPendingMessage();
