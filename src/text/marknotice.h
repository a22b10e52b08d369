// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "text/visibletext.h"

// What a notice below the box says of a mark, after its form: the Unicode name of what it
// stands for where the generated table has one (for the characters that can be marked
// but the controls, combining marks, unassigned and private-use code points, and letters
// of other scripts that read as no Latin), and why it is marked. "carriage return" for
// ^M; "RIGHT SINGLE QUOTATION MARK: looks like ' but the shell reads it as a letter";
// "a private-use character: terminals draw it each their own way". ASCII only.
[[nodiscard]] std::string noticeOf(const Mark& mark);
