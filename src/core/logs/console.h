// The lines the monitor writes to standard output beside its dialogs and tabs, each flushed at
// once so that whoever watches the output sees it when it happens.
#pragma once

namespace console {

void print_line(const char* line);  // the line and a newline
void print_read_failure();          // "Ошибка чтения"

}  // namespace console
