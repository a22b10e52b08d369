#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// text from outside (a model's answer, a server's words, an environment value) as
// orvex shows it: every byte visible, and nothing that could move the cursor, clear
// the screen, reorder the text or take up no room. Each control byte other than line
// feed and tab is written in caret notation as cat -v does (^@ … ^_, and ^? for DEL).
// Written as <U+XXXX> are the C1 controls (U+0080..U+009F) and every character that
// takes no visible space: the format characters (Unicode category Cf, the
// bidirectional controls among them, U+00AD, U+200B..U+200F, U+2060..U+2064, U+FEFF,
// the tags U+E0001 and U+E0020..U+E007F), U+2028 and U+2029, the variation selectors
// U+FE00..U+FE0F and U+E0100..U+E01EF, and the fillers U+115F, U+1160, U+3164, U+FFA0.
// Everything else, invalid UTF-8 included, is unchanged.
[[nodiscard]] std::string visibleText(std::string_view text);

// visibleText(text) on one line, for a value shown inside a one-line message: line feed
// and tab are written in caret notation too (^J, ^I), so the text holds no control byte.
[[nodiscard]] std::string visibleLine(std::string_view text);

// Appends the visible form of the first character of text (not empty) to shown and
// returns how many bytes of text that character took: a whole UTF-8 sequence, or one
// byte where text starts with none. Callers that cut the shown text (the box folding
// its lines) cut between such forms, never inside one.
std::size_t appendVisibleCharacter(std::string_view text, std::string& shown);
