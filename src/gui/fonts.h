#pragma once

// Maps the window fonts the client was designed with (宋体, 新宋体) to an installed CJK font
// and loads the Chinese translations of Qt's own buttons and dialogs.
void installChineseLook();
