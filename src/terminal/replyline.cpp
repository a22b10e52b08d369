// SPDX-License-Identifier: MIT
#include "terminal/replyline.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "platform/utf8.h"
#include "text/screencolumns.h"
#include "text/visibletext.h"

namespace {

// The bytes of the UTF-8 sequence lead starts, or 0 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether bytes is the start of a UTF-8 sequence that more bytes may complete.
bool mayGoOn(std::string_view bytes) {
  const std::size_t length = sequenceLength(static_cast<unsigned char>(bytes[0]));
  if (length <= bytes.size()) return false;
  for (const char c : bytes.substr(1))
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) return false;
  return true;
}

// Whether bytes starts with a character that takes no column of its own on the screen (a
// combining mark), which the terminal draws on the character before it.
bool takesNoColumn(std::string_view bytes) {
  const Utf8Character character = decodeUtf8(bytes);
  return character.Length != 0 && character.CodePoint >= U'\u00A0' &&
         screenColumns(character.CodePoint) == 0;
}

// The form of a code point shown by its number, as visibleText writes one.
std::string byCodePoint(char32_t codePoint) {
  char form[16];
  const int length = std::snprintf(form, sizeof form, "<U+%04X>", static_cast<unsigned>(codePoint));
  return {form, static_cast<std::size_t>(length)};
}

// Where in text the cursor may stand with at most at bytes of it before: at the start of a
// character that takes a column, so that a mark goes with the character it is drawn on.
std::size_t characterStartAtOrBefore(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() &&
         ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 || takesNoColumn(text.substr(at))))
    --at;
  return at;
}

}  // namespace

ReplyLine::Step ReplyLine::press(char byte) {
  const auto is = [byte](char key) { return key != 0 && byte == key; };
  if (byte == '\n' || is(keys_.EndOfLine) || is(keys_.EndOfLine2)) return Step::LineEnd;
  if (is(keys_.EndOfInput)) {
    if (nothingTyped() || !changedSinceEndOfInput_) return Step::EndOfInput;
    changedSinceEndOfInput_ = false;
    return Step::Typing;
  }
  changedSinceEndOfInput_ = true;
  if (byte == 0x7f || byte == '\b' || is(keys_.Erase)) {
    erase();
  } else if (is(keys_.Kill)) {
    while (!nothingTyped()) erase();
  } else if (is(keys_.WordErase)) {
    const auto lastIsWhite = [this] {
      return pending_.empty() && !characters_.empty() &&
             whiteSpacePrefixLength(characters_.back().Bytes) > 0;
    };
    while (lastIsWhite()) erase();
    while (!nothingTyped() && !lastIsWhite()) erase();
  } else {
    pending_ += byte;
    settle();
  }
  return Step::Typing;
}

void ReplyLine::addAsText(char byte) {
  pending_ += byte;
  settle();
}

void ReplyLine::settle() {
  while (!pending_.empty() && !mayGoOn(pending_)) {
    const Utf8Character character = decodeUtf8(pending_);
    const std::size_t length = character.Length == 0 ? 1 : character.Length;
    add(std::string_view(pending_).substr(0, length));
    pending_.erase(0, length);
  }
}

void ReplyLine::add(std::string_view bytes) {
  // A mark takes no column of its own: it goes with the character before, unless that is a
  // mark shown by code point, which it would sit on as on any other "<U+...>".
  if (takesNoColumn(bytes) && !characters_.empty() && !takesNoColumn(characters_.back().Bytes)) {
    Character& last = characters_.back();
    last.Bytes += bytes;
    last.Form = visibleLine(last.Bytes);
    return;
  }
  // With nothing before it, it would sit on the prompt's last space, unseen.
  characters_.push_back({std::string(bytes), takesNoColumn(bytes)
                                                 ? byCodePoint(decodeUtf8(bytes).CodePoint)
                                                 : visibleLine(bytes)});
}

void ReplyLine::erase() {
  // The bytes of a character not complete yet were never shown.
  if (!pending_.empty()) {
    pending_.clear();
    return;
  }
  if (!characters_.empty()) characters_.pop_back();
}

std::string ReplyLine::typedText() const {
  std::string text;
  for (const Character& character : characters_) text += character.Bytes;
  return text + pending_;
}

std::string ReplyLine::shown() const {
  std::string shown;
  for (const Character& character : characters_) shown += character.Form;
  return shown;
}

std::string echoOfChange(std::string_view prompt, std::string_view drawn, std::string_view shown,
                         std::size_t columns) {
  std::size_t kept = 0;
  while (kept < drawn.size() && kept < shown.size() && drawn[kept] == shown[kept]) ++kept;
  if (kept == drawn.size()) return std::string(shown.substr(kept));
  kept = characterStartAtOrBefore(drawn, kept);
  const std::string before = std::string(prompt) + std::string(drawn);
  const std::string after = std::string(prompt) + std::string(shown);
  const ScreenPosition from = screenPositionAfter(before, columns);
  const ScreenPosition to = screenPositionAfter(after.substr(0, prompt.size() + kept), columns);
  std::string echo;
  if (from.Row == to.Row && (columns == 0 || from.Column < columns)) {
    const std::size_t erased = from.Column - to.Column;
    echo.append(erased, '\b');
    echo.append(erased, ' ');
    echo.append(erased, '\b');
    echo += shown.substr(kept);
    return echo;
  }
  echo += '\r';
  if (from.Row > to.Row) echo += "\x1b[" + std::to_string(from.Row - to.Row) + "A";
  echo += "\x1b[J";
  echo += std::string_view(after).substr(to.RowStart);
  return echo;
}
