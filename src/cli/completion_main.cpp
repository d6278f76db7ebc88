// gelt-cli-completion: prints gelt-cli's bash completion (completion.h); the build runs it.
#include <cstdio>

#include "completion.h"

int main() {
    const std::string script = cli::bash_completion();
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
