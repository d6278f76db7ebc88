// gelt-cli's bash completion as the build made it, driven in a bash of its own the way bash
// calls it at a Tab: the words so far in COMP_WORDS, the function's candidates back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "command_table.h"

namespace {

using Words = std::vector<std::string>;

// The candidates for the last of `words` (the word at the cursor, "" for a new one), sorted.
Words complete(const Words& words, const QString& ports = {}) {
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GELT_PORTS", ports);
    bash.setProcessEnvironment(env);
    QStringList args = {"--norc",
                        "--noprofile",
                        "-c",
                        "source \"$1\" && shift && COMP_WORDS=(\"$@\") && "
                        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _gelt_cli && "
                        "printf '%s\\n' \"${COMPREPLY[@]}\"",
                        "bash",
                        GELT_COMPLETION_SCRIPT,
                        "gelt-cli"};
    for (const std::string& w : words) args << QString::fromStdString(w);
    bash.start("bash", args);
    EXPECT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    Words out;
    for (const QByteArray& line : bash.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) out.push_back(line.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Completion, IsRegisteredForGeltCli) {
    QProcess bash;
    bash.start("bash", {"--norc", "--noprofile", "-c", "source \"$1\" && complete -p gelt-cli",
                        "bash", GELT_COMPLETION_SCRIPT});
    ASSERT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(bash.readAllStandardOutput().trimmed().toStdString(),
              "complete -F _gelt_cli gelt-cli");
}

TEST(Completion, CommandsOptionsAndTheirValues) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"meter.json", "meter two.json"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const std::string d = dir.path().toStdString() + "/";
    struct Case {
        Words words;
        Words expected;
    };
    const std::vector<Case> cases = {
        {{""}, {"--help", "archive", "config", "exporter", "health", "report", "search", "watch"}},
        {{"con"}, {"config"}},
        {{"config", ""}, {"--help", "diff", "read", "write"}},
        {{"archive", "read", "situations"},
         {"situations-outputs", "situations1", "situations2", "situations3", "situations4"}},
        {{"archive", "read", "--baud", "96"}, {"9600"}},
        {{"watch", "--format", ""}, {"csv", "influx", "jsonl"}},
        // A file where one is asked for, names with blanks whole; after an option's value too.
        {{"config", "read", "-o", d + "meter"}, {d + "meter two.json", d + "meter.json"}},
        {{"config", "diff", "--address", "3", d + "meter "}, {d + "meter two.json"}},
        // Nothing to offer for a number, nor a third file to diff.
        {{"config", "read", "--timeout", ""}, {}},
        {{"config", "diff", "a.json", "b.json", d}, {}},
        // Options not in the help are not offered either.
        {{"search", "--t"}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += "[" + w + "] ";
        EXPECT_EQ(complete(c.words), c.expected) << line;
    }
}

TEST(Completion, PortsAreTheMonitorsList) {
    const Words ports = complete({"health", "--port", "/tmp/gelt-"},
                                 "/tmp/gelt-a:/tmp/gelt-b:/tmp/other:mbtcp://127.0.0.1:502");
    EXPECT_EQ(ports, (Words{"/tmp/gelt-a", "/tmp/gelt-b"}));
}

// Made from the table: every command offers exactly its listed options, the connection's when
// it takes them, and --help.
TEST(Completion, EveryCommandOffersTheOptionsOfItsTableRow) {
    for (const cli::CommandEntry& c : cli::commands()) {
        Words expected = {"--help"};
        auto add = [&](const cli::Option& o) {
            if (o.listed && std::find(expected.begin(), expected.end(), o.name) == expected.end())
                expected.emplace_back(o.name);
        };
        for (const cli::Option& o : c.options) add(o);
        if (c.connection)
            for (const cli::Option& o : cli::connection_options()) add(o);
        std::sort(expected.begin(), expected.end());
        Words words;
        if (!c.group.empty()) words.emplace_back(c.group);
        words.emplace_back(c.name);
        words.emplace_back("-");
        EXPECT_EQ(complete(words), expected) << cli::command_words(c);
    }
}

}  // namespace
