// gelt-cli: the meter's configuration and archives from the command line (docs/cli.md).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "line.h"

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    cli::Arguments arguments;
    try {
        arguments = cli::parse(words);
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "gelt-cli: %s (%s)\n", e.what(), e.hint().c_str());
        return cli::error;
    }
    if (arguments.help) {
        std::fputs(cli::help_text(arguments).c_str(), stdout);
        return cli::done;
    }
    try {
        return cli::run(arguments);
    } catch (const cli::Failure& e) {
        std::fprintf(stderr, "gelt-cli: %s\n", e.what());
    } catch (const line::Cancelled&) {
        std::fprintf(stderr, "gelt-cli: прервано\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gelt-cli: ошибка: %s\n", e.what());
    }
    return cli::error;
}
