// The table of commands: the lines it parses, where each value goes and what a value left out
// is; and the table against what is written of it elsewhere: the manual page's option lists
// are the table's, every option gelt-cli takes and none it lacks, and the defaults the help
// gives the connection options are the connection tab's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "arguments.h"
#include "kept_settings.h"

namespace {

std::string manual_page() {
    std::ifstream in(GELT_MANUAL_PAGE);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The option entries of the page: a paragraph tag that begins with a minus sign.
std::size_t option_entries(const std::string& page) {
    std::size_t count = 0;
    for (const char* tag : {"\n.TP\n.B \\-", "\n.TP\n.BI \\-"})
        for (std::size_t at = page.find(tag); at != std::string::npos; at = page.find(tag, at + 1))
            ++count;
    return count;
}

TEST(Manual, OptionListsAreTheTablesAndNoOther) {
    const std::string page = manual_page();
    ASSERT_FALSE(page.empty()) << GELT_MANUAL_PAGE;
    const std::string connection = cli::manual_options(nullptr);
    EXPECT_NE(page.find(".SH CONNECTION\n" + connection + ".SH"), std::string::npos)
        << "the connection options as the page should have them:\n"
        << connection;
    std::size_t options = cli::connection_options().size();
    for (const cli::CommandEntry& c : cli::commands()) {
        const std::string list = cli::manual_options(&c);
        for (const cli::Option& o : c.options) options += o.listed ? 1 : 0;
        if (list.empty()) continue;
        EXPECT_NE(page.find(".RS\n" + list + ".RE\n"), std::string::npos)
            << "the options of " << cli::command_words(c) << " as the page should have them:\n"
            << list;
    }
    EXPECT_EQ(option_entries(page), options);
}

TEST(Table, ConnectionDefaultsAreTheConnectionTabs) {
    const kept_settings::Connection tab;
    const auto fallback = [](std::string_view name) {
        for (const cli::Option& o : cli::connection_options())
            if (o.name == name) return std::string(o.fallback);
        return std::string("(none)");
    };
    EXPECT_EQ(fallback("--address"), tab.address.toStdString());
    EXPECT_EQ(fallback("--baud"), tab.rate.toStdString());
    EXPECT_EQ(fallback("--timeout"), tab.response_wait.toStdString());
    EXPECT_EQ(fallback("--attempts"), tab.attempts.toStdString());
}

// Options anywhere on the line, `--opt=VALUE` as `--opt VALUE`, `--` before a word that
// looks like an option, and the defaults of what is left out, by the command's own table.
TEST(Parse, PutsEveryValueWhereTheTableSays) {
    cli::Arguments a = cli::parse({"--address=7", "archive", "read", "modes", "-o", "f"});
    EXPECT_EQ(a.command, cli::Command::archive_read);
    EXPECT_EQ(a.address, "7");
    EXPECT_EQ(a.baud, "19200");
    EXPECT_EQ(a.timeout, "2.0");
    EXPECT_STREQ(a.kind->name, "modes");
    EXPECT_EQ(a.first, "0");
    EXPECT_EQ(a.count, "512") << "the archive's own count";
    EXPECT_EQ(a.output, "f");

    a = cli::parse({"archive", "read", "-o", "f", "free", "--period=60", "--to", "02/01/24",
                    "--from", "01/01/24"});
    EXPECT_EQ(a.period, "60");
    EXPECT_EQ(a.from, "01/01/24");
    EXPECT_EQ(a.to, "02/01/24");
    EXPECT_EQ(a.count, "") << "no count for an archive read by date";

    // search's --first is a flag, archive read's takes a number.
    a = cli::parse({"search", "--first", "--baud", "9600"});
    EXPECT_TRUE(a.stop_at_first);
    EXPECT_EQ(a.baud, "9600");
    EXPECT_TRUE(a.named("--baud"));
    EXPECT_FALSE(a.named("--address"));
    EXPECT_EQ(a.wait, "100");
    a = cli::parse({"archive", "read", "dose1", "--first", "2", "-o", "f"});
    EXPECT_EQ(a.first, "2");
    EXPECT_EQ(a.count, "3");

    a = cli::parse(
        {"--port", "/dev/x", "config", "write", "--yes", "--include-comm", "--", "--a.json"});
    EXPECT_EQ(a.command, cli::Command::config_write);
    EXPECT_TRUE(a.yes);
    EXPECT_TRUE(a.include_communication);
    EXPECT_FALSE(a.all);
    EXPECT_EQ(a.files, std::vector<std::string>{"--a.json"});
    EXPECT_EQ(a.connection().port.toStdString(), "/dev/x");
}

}  // namespace
