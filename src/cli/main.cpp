// gelt-cli: the meter's configuration and archives from the command line (docs/cli.md).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "wire.h"

namespace {

// Every message is one line: a field's label the window shows in two lines comes on one.
void say(const std::string& message) {
    std::string line = "gelt-cli: " + message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fputs((line + "\n").c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    cli::Arguments arguments;
    try {
        arguments = cli::parse(words);
    } catch (const cli::UsageError& e) {
        say(std::string(e.what()) + " (" + e.hint() + ")");
        return cli::error;
    }
    if (arguments.help) {
        std::fputs(cli::help_text(arguments).c_str(), stdout);
        return cli::done;
    }
    try {
        return cli::run(arguments);
    } catch (const cli::Failure& e) {
        say(e.what());
    } catch (const wire::Cancelled&) {
        say("прервано");
    } catch (const std::exception& e) {
        say(std::string("ошибка: ") + e.what());
    }
    return cli::error;
}
