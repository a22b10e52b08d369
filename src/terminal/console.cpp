#include "terminal/console.h"

#include <unistd.h>

#include <span>
#include <string>
#include <string_view>

#include "terminal/dialogue.h"
#include "terminal/statusline.h"
#include "text/wordfold.h"

void writeOut(std::string_view text) { writeOut(std::span(&text, 1)); }

void writeOut(std::span<const std::string_view> parts) {
  writeClearOfStatus(STDOUT_FILENO, parts);
}

void writeDialogue(std::string_view text) { writeDialogue(std::span(&text, 1)); }

void writeDialogue(std::span<const std::string_view> parts) {
  writeClearOfStatus(dialogueFd(), parts);
}

void writeNotice(std::string_view text) {
  writeDialogue(foldedBetweenWords(text, dialogueSize().Columns));
}
