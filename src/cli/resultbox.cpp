// SPDX-License-Identifier: MIT
#include "cli/resultbox.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "terminal/dialogue.h"
#include "text/lookalike.h"
#include "text/marknotice.h"
#include "text/screencolumns.h"
#include "text/visibletext.h"
#include "text/wordfold.h"

namespace {

// Columns of "│ " before a row's text and " │" after it, together.
constexpr std::size_t FRAME = 4;
constexpr std::size_t TAB_STOP = 8;
// The least room for a row's text: 2 columns, as wide as screenColumns ever counts a
// character, so that every shown character fits in a row.
constexpr std::size_t MIN_ROOM = 2;
// SGR 7 and 27: reverse video on and off, which every terminal since the VT100 draws.
constexpr std::string_view REVERSE_VIDEO = "\x1b[7m";
constexpr std::string_view PLAIN_VIDEO = "\x1b[27m";

// form between reverse video on and off.
std::string inReverseVideo(std::string_view form) {
  std::string reversed(REVERSE_VIDEO);
  reversed += form;
  reversed += PLAIN_VIDEO;
  return reversed;
}

// One framed row: the answer line it begins (counting from 1; 0 on a row that continues
// a line), its shown text and how wide that is, in columns or bytes.
struct Row {
  std::size_t line = 0;
  std::string text;
  std::size_t width = 0;
};

// The code point that form shows as it is; 0 when form is ASCII (a plain character, or
// caret, <U+XXXX> or <0xXX> notation).
char32_t writtenAsItIs(std::string_view form) {
  const Utf8Character character = decodeUtf8(form);
  return character.Length == 0 || character.CodePoint < 0x80 ? 0 : character.CodePoint;
}

// Whether codePoint is a conjoining Hangul jamo or a precomposed syllable, the classes
// Unicode's grapheme rules join into syllables.
bool isHangulSyllablePart(char32_t codePoint) {
  switch (utf8proc_get_property(static_cast<utf8proc_int32_t>(codePoint))->boundclass) {
    case UTF8PROC_BOUNDCLASS_L:
    case UTF8PROC_BOUNDCLASS_V:
    case UTF8PROC_BOUNDCLASS_T:
    case UTF8PROC_BOUNDCLASS_LV:
    case UTF8PROC_BOUNDCLASS_LVT: return true;
    default: return false;
  }
}

// Whether codePoint (0: a form in ASCII), shown after previous, is drawn as part of the
// character before it: a combining mark, which the terminal draws on that character, or
// the next jamo of a Hangul syllable (a vowel after a leading consonant, a final after a
// vowel, as Unicode's grapheme rules join them), which it draws as one syllable.
bool continuesCharacter(char32_t previous, char32_t codePoint) {
  if (codePoint == 0) return false;
  const auto cp = static_cast<utf8proc_int32_t>(codePoint);
  const utf8proc_category_t category = utf8proc_category(cp);
  if (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
      category == UTF8PROC_CATEGORY_ME)
    return true;
  return previous != 0 && isHangulSyllablePart(previous) && isHangulSyllablePart(codePoint) &&
         !utf8proc_grapheme_break(static_cast<utf8proc_int32_t>(previous), cp);
}

// Lays one answer line out as rows of at most room columns of text, one shown character
// at a time, folding between characters; a character keeps its marks, and a Hangul
// syllable its jamo, on its row.
class RowFolder {
public:
  RowFolder(std::size_t lineNumber, std::size_t room, std::vector<Row>& rows)
      : room_(room), rows_(rows) {
    row_.line = lineNumber;
  }

  // Adds the next character's form, in reverse video when styled.
  void add(std::string_view form, bool styled) {
    // A mark shown as <U+XXXX> (the third on a character) folds as text: it is drawn in
    // columns of its own, not on its base, and the gutter tells that fold from a line end.
    const char32_t codePoint = writtenAsItIs(form);
    const bool continues = continuesCharacter(previous_, codePoint);
    previous_ = codePoint;
    if (form == "\t") {
      // Spaces to the next tab stop, or to the row's end when that comes first.
      if (row_.width >= room_) fold();
      const std::size_t spaces = std::min(TAB_STOP - row_.width % TAB_STOP, room_ - row_.width);
      place(std::string(spaces, ' '), spaces, true);
      return;
    }
    const std::size_t columns = screenColumns(form);
    if (continues) {
      // A mark or jamo that does not fit takes its character to the next row, when they fit
      // there. The character counts its code points' columns together: a syllable of three
      // jamo 4, which terminals draw in 2, so its row's right border stands to the left.
      const std::size_t character = row_.width - baseColumn_ + columns;
      if (row_.width + columns > room_ && baseAt_ > 0 && character <= room_) {
        Row next;
        next.text = row_.text.substr(baseAt_);
        next.width = row_.width - baseColumn_;
        row_.text.resize(baseAt_);
        row_.width = baseColumn_;
        fold();
        row_ = std::move(next);
      }
      place(form, columns, false);
    } else if (columns <= room_) {
      place(drawn(form, styled), columns, true);
    } else {
      // A form wider than a row (<U+10FFFD> on a narrow screen) runs on over the next
      // rows as text does, each row's part styled on its own so that no frame is; its
      // opening "<" and closing ">" still show where it goes. Only a form in ASCII is
      // wider than a row, so a byte is a column.
      for (std::string_view rest = form; !rest.empty();) {
        if (row_.width >= room_) fold();
        const std::string_view piece = rest.substr(0, room_ - row_.width);
        place(drawn(piece, styled), piece.size(), true);
        rest.remove_prefix(piece.size());
      }
    }
  }

  void finish() { rows_.push_back(std::move(row_)); }

private:
  static std::string drawn(std::string_view form, bool styled) {
    return styled ? inReverseVideo(form) : std::string(form);
  }

  void fold() {
    rows_.push_back(std::move(row_));
    row_ = Row{};
    baseAt_ = 0;
    baseColumn_ = 0;
  }

  // piece goes on a new row when its columns do not fit in what is left of this one.
  void place(std::string_view piece, std::size_t columns, bool startsCharacter) {
    if (row_.width + columns > room_ && !row_.text.empty()) fold();
    if (startsCharacter) {
      baseAt_ = row_.text.size();
      baseColumn_ = row_.width;
    }
    row_.text += piece;
    row_.width += columns;
  }

  std::size_t room_;
  std::vector<Row>& rows_;
  Row row_;
  std::size_t baseAt_ = 0;      // where the row's last character begins, with its marks
  std::size_t baseColumn_ = 0;  // and its column
  char32_t previous_ = 0;       // the code point shown last as it is; 0 after an ASCII form
};

// The notice lines of a box's marks, one for each distinct marked character in the order
// of its first appearance.
class Notices {
public:
  void add(std::string_view form, const Mark& mark) {
    // What a notice says depends on these alone.
    const std::uint64_t key = static_cast<std::uint64_t>(mark.Kind) << 48 |
                              static_cast<std::uint64_t>(mark.Like.Kind) << 40 |
                              static_cast<std::uint64_t>(mark.Like.Script) << 32 |
                              static_cast<std::uint64_t>(mark.Like.WordScript) << 24 |
                              static_cast<std::uint64_t>(mark.Value);
    if (!seen_.insert(key).second) return;
    std::string line = inReverseVideo(form);
    line += ' ';
    line += noticeOf(mark);
    line += '\n';
    lines_.push_back(std::move(line));
  }

  void clear() {
    seen_.clear();
    lines_.clear();
  }

  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

private:
  std::unordered_set<std::uint64_t> seen_;
  std::vector<std::string> lines_;
};

// Appends the next line of characters, the answer's lineNumber-th, as rows up to its line
// feed, and its marks to notices; returns whether a line follows. room is the text's share
// of a row on a terminal; 0 for no terminal: one row, its width in bytes, no style and no
// notice.
bool appendRows(VisibleCharacters& characters, std::size_t lineNumber, std::size_t room,
                std::vector<Row>& rows, Notices& notices) {
  std::string form;
  if (room == 0) {
    Row row;
    row.line = lineNumber;
    for (form.clear(); !characters.done(); form.clear()) {
      characters.appendNext(form);
      if (form == "\n") break;
      row.text += form;
    }
    row.width = row.text.size();
    rows.push_back(std::move(row));
    return form == "\n";
  }
  RowFolder folder(lineNumber, room, rows);
  for (form.clear(); !characters.done(); form.clear()) {
    const Mark mark = characters.appendNext(form);
    if (form == "\n") break;
    const bool marked = mark.Kind != MarkKind::None;
    folder.add(form, marked);
    if (marked) notices.add(form, mark);
  }
  folder.finish();
  return form == "\n";
}

// answer's rows, each line's text folded to textColumns (0: not folded), and its notices.
// The characters are shown in one pass over the whole answer, as visibleText shows it: a
// look-alike of a quote is marked for what follows it on later lines too.
std::vector<Row> rowsOf(std::string_view answer, std::size_t textColumns, Notices& notices) {
  notices.clear();
  std::vector<Row> rows;
  VisibleCharacters characters(answer, SyntaxLookAlikes::Marked);
  std::size_t lineNumber = 1;
  while (appendRows(characters, lineNumber, textColumns, rows, notices)) ++lineNumber;
  return rows;
}

// The room for a row's text on a screen of columns columns behind a gutter of gutter
// columns; 0 for no terminal. At least MIN_ROOM, the widest character's columns: on a
// screen narrower than gutter, frame and that (below 8 columns for a box of one to nine
// lines), the rows are laid out for MIN_ROOM and the terminal wraps them.
std::size_t textColumns(std::size_t columns, std::size_t gutter) {
  if (columns == 0) return 0;
  return columns >= gutter + FRAME + MIN_ROOM ? columns - gutter - FRAME : MIN_ROOM;
}

// The border's run of "─", count times.
std::string dashes(std::size_t count) {
  std::string border;
  border.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) border += "─";
  return border;
}

// The box for a screen of columns columns (0: no terminal), and its notices.
std::string framedBox(std::string_view answer, std::size_t columns, Notices& notices) {
  // On a terminal a box of several rows has a gutter as wide as the largest line number
  // and a space. Several lines make several rows; one line may fold into several.
  const auto lines = static_cast<std::size_t>(std::ranges::count(answer, '\n')) + 1;
  const std::size_t numbered = columns == 0 ? 0 : std::to_string(lines).size() + 1;
  std::size_t gutter = lines > 1 ? numbered : 0;
  std::vector<Row> rows = rowsOf(answer, textColumns(columns, gutter), notices);
  if (gutter == 0 && numbered > 0 && rows.size() > 1) {
    gutter = numbered;
    rows = rowsOf(answer, textColumns(columns, gutter), notices);
  }

  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.width);
  const std::string indent(gutter, ' ');
  const std::string border = dashes(width + 2);
  std::string box = indent + "┌" + border + "┐\n";
  for (const Row& row : rows) {
    if (gutter > 0) {
      const std::string number = row.line == 0 ? "" : std::to_string(row.line);
      box.append(gutter - 1 - number.size(), ' ');
      box += number;
      box += ' ';
    }
    box += "│ ";
    box += row.text;
    box.append(width - row.width, ' ');
    box += " │\n";
  }
  box += indent + "└" + border + "┘\n";
  return box;
}

}  // namespace

std::string resultBox(std::string_view answer, std::size_t columns) {
  Notices notices;
  return framedBox(answer, columns, notices);
}

std::string boxAboveQuestion(std::string_view answer, TerminalSize screen,
                             std::size_t questionRows) {
  Notices notices;
  std::string above = framedBox(answer, screen.Columns, notices);
  if (screen.Columns == 0) return above;
  // When the box, its notices and the question take more rows than the screen has, the
  // box's top has scrolled away: a line says so.
  std::size_t rows = screenRows(above, screen.Columns);
  for (const std::string& line : notices.lines()) {
    const std::string folded = foldedBetweenWords(line, screen.Columns);
    rows += screenRows(folded, screen.Columns);
    above += folded;
  }
  if (screen.Rows > 0 && rows + questionRows > screen.Rows)
    above += foldedBetweenWords("The box is taller than the screen: scroll up to read it all.\n",
                                screen.Columns);
  return above;
}
