// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A reply as orvex edits it while the person types it, the way a terminal's line
// discipline edits a line: what each byte typed does to the reply, what the screen shows
// of it, and the bytes that bring the screen from one to the next. It neither reads nor
// writes; the question feeds it the bytes it reads and writes the echo it is given.

// The terminal's editing keys, from its settings (c_cc); 0 for a key that is off.
struct EditingKeys {
  char Erase = 0x7f;       // VERASE; DEL and ^H erase as well, whatever it is
  char Kill = 0x15;        // VKILL, Ctrl-U
  char WordErase = 0x17;   // VWERASE, Ctrl-W
  char EndOfInput = 0x04;  // VEOF, Ctrl-D
  char EndOfLine = 0;      // VEOL
  char EndOfLine2 = 0;     // VEOL2
};

class ReplyLine {
public:
  // What a byte did.
  enum class Step {
    Typing,      // the reply goes on
    LineEnd,     // the line end (LF, VEOL, VEOL2): the reply is complete
    EndOfInput,  // Ctrl-D on an empty reply, or twice on one: the input ends with the reply
  };

  explicit ReplyLine(EditingKeys keys = {}) : keys_(keys) {}

  // Takes one byte typed. A byte of a UTF-8 sequence shows once the character is complete.
  // Every character shows in visibleLine's form, so a control byte shows in caret form
  // (^A), as a terminal's ECHOCTL shows it, and nothing typed acts on the screen; a
  // character that takes no column with none before it to sit on (a combining mark typed
  // first) shows by code point (<U+0301>), so that it is seen and its erasing too.
  // - Erase, DEL and ^H erase the last character with the combining marks on it (every
  //   character that takes no column joins the one before);
  // - Kill erases the whole reply;
  // - WordErase erases the white space at the reply's end and the word before it: the
  //   words a reply's first word is taken from;
  // - EndOfInput on an empty reply ends the input. On a reply typed, the terminal's
  //   canonical mode hands the reply on without ending it, and a second one in a row then
  //   ends the input: so it does here, and shows nothing.
  [[nodiscard]] Step press(char byte);

  // Takes one byte as text, whatever it is: for a line the terminal has edited itself.
  void addAsText(char byte);

  // The reply typed so far, the bytes of a character not yet complete included.
  [[nodiscard]] std::string typedText() const;

  // What the screen shows of the reply, for drawing it again.
  [[nodiscard]] std::string shown() const;

private:
  // A character as it shows: its bytes in the reply and its visible form.
  struct Character {
    std::string Bytes;
    std::string Form;
  };

  // Moves each complete character of pending_ into the reply; a byte that can start or go
  // on with no character counts as one.
  void settle();
  // Appends a complete character (one code point, or one byte that starts no well-formed
  // sequence) to the reply.
  void add(std::string_view bytes);
  // Erases the last character.
  void erase();
  // Whether the reply is empty, not even a character begun.
  [[nodiscard]] bool nothingTyped() const { return characters_.empty() && pending_.empty(); }

  EditingKeys keys_;
  std::vector<Character> characters_;
  std::string pending_;  // the bytes of a UTF-8 sequence not complete yet
  bool changedSinceEndOfInput_ = false;
};

// The bytes that turn what the screen shows after prompt from drawn into shown (two of
// ReplyLine::shown's texts), with the cursor after drawn, on a terminal columns wide (0:
// not known) where prompt starts a row. What shown keeps of drawn stays, from the start
// of a character; the rest is erased and shown's own is written. Erasing on the row the
// cursor is on is "\b \b" for each column, as a line discipline erases. Across the start
// of a row, and from a full row's end, the cursor is moved with CR and cursor up (ESC [ A)
// to the start of the row the kept text ends on, the screen erased from there (ESC [ J)
// and that row written again: a backspace at a row's start stays there on many terminals
// (xterm, the Linux console), goes to the blank last column a wide character wrapped
// early from on others (tmux), and from a full row's end moves one column too far on
// some, each time leaving characters shown that the reply no longer holds.
[[nodiscard]] std::string echoOfChange(std::string_view prompt, std::string_view drawn,
                                       std::string_view shown, std::size_t columns);
