#pragma once

#include <string>
#include <string_view>

// text from outside (a model's answer, a server's words, an environment value) as
// orvex shows it: every byte visible, and nothing that could move the cursor, clear
// the screen or reorder the text. Each control byte other than line
// feed and tab is written in caret notation as cat -v does (^@ … ^_, and ^? for DEL);
// each C1 control character (U+0080..U+009F) and each bidirectional control
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as <U+XXXX>. Everything
// else, invalid UTF-8 included, is unchanged.
[[nodiscard]] std::string visibleText(std::string_view text);

// visibleText(text) on one line, for a value shown inside a one-line message: line feed
// and tab are written in caret notation too (^J, ^I), so the text holds no control byte.
[[nodiscard]] std::string visibleLine(std::string_view text);
