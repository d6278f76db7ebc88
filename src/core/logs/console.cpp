/*
 * Writes text through stdio and flushes it, since piped output is otherwise held back.
 */
#include "console.h"

#include <cstdio>

namespace console {

void print_line(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_read_failure() {
    print_line("Ошибка чтения");
}

}  // namespace console
