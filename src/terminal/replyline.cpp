#include "terminal/replyline.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// Erases columns columns before the cursor, as a terminal's line discipline does.
void appendEraser(std::size_t columns, std::string& echo) {
  echo.append(columns, '\b');
  echo.append(columns, ' ');
  echo.append(columns, '\b');
}

}  // namespace

ReplyLine::Step ReplyLine::take(char byte, std::string& echo) {
  const auto is = [byte](char key) { return key != 0 && byte == key; };
  if (byte == '\n' || is(keys_.EndOfLine) || is(keys_.EndOfLine2)) return Step::LineEnd;
  if (is(keys_.EndOfInput)) {
    if (empty() || !changedSinceEndOfInput_) return Step::EndOfInput;
    changedSinceEndOfInput_ = false;
    return Step::Typing;
  }
  changedSinceEndOfInput_ = true;
  if (byte == 0x7f || byte == '\b' || is(keys_.Erase)) {
    erase(echo);
  } else if (is(keys_.Kill)) {
    while (!empty()) erase(echo);
  } else if (is(keys_.WordErase)) {
    const auto lastIsWhite = [this] {
      return pending_.empty() && !characters_.empty() &&
             whiteSpacePrefixLength(characters_.back().Bytes) > 0;
    };
    while (lastIsWhite()) erase(echo);
    while (!empty() && !lastIsWhite()) erase(echo);
  } else {
    pending_ += byte;
    settle(echo);
  }
  return Step::Typing;
}

void ReplyLine::append(char byte) {
  pending_ += byte;
  std::string unseen;
  settle(unseen);
}

void ReplyLine::settle(std::string& echo) {
  while (!pending_.empty() && !mayGoOn(pending_)) {
    const Utf8Character character = decodeUtf8(pending_);
    const std::size_t length = character.Length == 0 ? 1 : character.Length;
    add(std::string_view(pending_).substr(0, length), echo);
    pending_.erase(0, length);
  }
}

void ReplyLine::add(std::string_view bytes, std::string& echo) {
  const Utf8Character character = decodeUtf8(bytes);
  // A mark takes no column of its own: it goes with the character before, which is then
  // shown again only where its form changes beyond what is drawn (a third mark).
  const bool joins = !characters_.empty() && character.Length != 0 &&
                     character.CodePoint >= U'\u00A0' && screenColumns(character.CodePoint) == 0;
  if (!joins) {
    Character added{std::string(bytes), visibleLine(bytes), 0};
    added.Columns = screenColumns(added.Form);
    echo += added.Form;
    characters_.push_back(std::move(added));
    return;
  }
  Character& last = characters_.back();
  last.Bytes += bytes;
  std::string form = visibleLine(last.Bytes);
  if (form.starts_with(last.Form)) {
    echo.append(form, last.Form.size());
  } else {
    appendEraser(last.Columns, echo);
    echo += form;
  }
  last.Form = std::move(form);
  last.Columns = screenColumns(last.Form);
}

void ReplyLine::erase(std::string& echo) {
  // The bytes of a character not complete yet were never shown.
  if (!pending_.empty()) {
    pending_.clear();
    return;
  }
  if (characters_.empty()) return;
  appendEraser(characters_.back().Columns, echo);
  characters_.pop_back();
}

std::string ReplyLine::text() const {
  std::string text;
  for (const Character& character : characters_) text += character.Bytes;
  return text + pending_;
}

std::string ReplyLine::shown() const {
  std::string shown;
  for (const Character& character : characters_) shown += character.Form;
  return shown;
}

std::size_t ReplyLine::columns() const {
  std::size_t columns = 0;
  for (const Character& character : characters_) columns += character.Columns;
  return columns;
}
