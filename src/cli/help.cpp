// `--help` and the manual page's option lists, both made from the table of commands.
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"

namespace cli {

namespace {

constexpr std::size_t width = 92;           // the longest line of the help
constexpr std::size_t column = 25;          // where the text of an option starts
constexpr std::size_t summary_column = 29;  // where a command's summary starts

// "-o FILE", "--all".
std::string label(const Option& o) {
    std::string l(o.name);
    if (!o.value.empty()) {
        l += ' ';
        l += o.value;
    }
    return l;
}

// "[--all]": an option that may be left out, in a usage.
std::string bracketed(const Option& o) {
    std::string b = "[";
    b += label(o);
    b += ']';
    return b;
}

// An option's help with its default: "The slave address, 0 to 255 (default 1).".
std::string described(const Option& o) {
    std::string t(o.help);
    if (o.fallback.empty()) return t;
    const bool stop = !t.empty() && t.back() == '.';
    if (stop) t.pop_back();
    return t + " (default " + std::string(o.fallback) + ")" + (stop ? "." : "");
}

// `text` broken at blanks into lines of at most `width`, each after `indent` blanks but the
// first, which goes on from column `at`.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t at) {
    std::string out;
    std::size_t used = at;
    bool line_start = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        if (!line_start && used + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            used = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
        line_start = false;
        start = end + 1;
    }
    return out + "\n";
}

void add_options(std::string& text, std::span<const Option> options) {
    for (const Option& o : options) {
        if (!o.listed) continue;
        std::string line = "  " + label(o);
        if (line.size() + 1 >= column) {
            text += line + "\n";
            line.clear();
        }
        line.resize(column, ' ');
        text += line + wrapped(described(o), column, column);
    }
}

// The ways to write a command: its words, its operands, the options it needs as they are and
// the others in brackets; `archive read` once for the archives by date and once by entry.
std::vector<std::vector<std::string>> forms(const CommandEntry& c) {
    bool by_kind = false;
    for (const Option& o : c.options) by_kind = by_kind || o.applies != For::all;
    std::vector<std::vector<std::string>> all;
    for (const bool by_entry : {false, true}) {
        if (by_entry && !by_kind) break;
        std::vector<std::string> form{command_words(c)};
        if (!c.operands.usage.empty()) form.emplace_back(c.operands.usage);
        for (const Option& o : c.options) {
            const bool of_form =
                o.applies == For::all || (by_entry == (o.applies == For::by_entry));
            if (!o.listed || !of_form) continue;
            form.push_back(o.missing.empty() ? bracketed(o) : label(o));
        }
        all.push_back(std::move(form));
    }
    return all;
}

// Words of a usage after `lead`, broken before `width`; the next lines `indent` blanks in.
std::string usage_line(const std::string& lead, const std::vector<std::string>& words,
                       std::size_t indent) {
    std::string line = lead;
    std::size_t used = lead.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && used + 1 + words[i].size() > width) {
            line += '\n';
            line.append(indent, ' ');
            used = indent;
        } else if (i > 0) {
            line += ' ';
            ++used;
        }
        line += words[i];
        used += words[i].size();
    }
    return line + "\n";
}

// The archives by name, each with the sub-tab (and choice) of the window that reads it; the
// journals with the number of entries the tab reads unless told.
std::string archive_list() {
    std::string by_date = "  By date:\n";
    std::string by_entry = "  By entry (the default count in brackets):\n";
    for (const ArchiveKind& k : archive_kinds()) {
        std::string line = "    " + std::string(k.name);
        line.resize(24, ' ');
        line += k.tab_name;
        if (k.count != nullptr)
            by_entry += line + " (" + k.count + ")\n";
        else
            by_date += line + "\n";
    }
    return by_date + by_entry;
}

std::string connection_help() {
    std::string text = "Connection (the defaults are the connection tab's):\n";
    add_options(text, connection_options());
    return text + "\n";
}

std::string command_help(const CommandEntry& c) {
    std::string text;
    bool first = true;
    for (const std::vector<std::string>& form : forms(c)) {
        text += usage_line(std::string(first ? "Usage: " : "       ") +
                               (c.connection ? "gelt-cli [connection] " : "gelt-cli "),
                           form, 16);
        first = false;
    }
    text += std::string(c.about) + "\n";
    if (!c.options.empty()) {
        add_options(text, c.options);
        text += "\n";
    }
    if (c.operands.archive) text += "Archives (KIND):\n" + archive_list() + "\n";
    return text;
}

std::string program_help() {
    std::vector<std::string> connection;
    for (const Option& o : connection_options()) connection.push_back(bracketed(o));
    connection.emplace_back("COMMAND ...");
    std::string text = usage_line("Usage: gelt-cli ", connection, 16) + std::string(program_about) +
                       "\nCommands:\n";
    for (const CommandEntry& c : commands()) {
        const std::vector<std::vector<std::string>> all = forms(c);
        std::string lines;
        for (const std::vector<std::string>& form : all) lines += usage_line("  ", form, 4);
        // The summary beside a short command, else under it.
        if (lines.find('\n') + 1 == lines.size() && lines.size() < summary_column) {
            lines.pop_back();
            lines.resize(summary_column, ' ');
        } else {
            lines += std::string(summary_column, ' ');
        }
        text += lines + std::string(c.summary) + "\n";
    }
    return text + "\nArchives (KIND of archive read):\n" + archive_list() + "\n" +
           connection_help();
}

// A text for man(7): minus signs and backslashes escaped, a sentence a line.
std::string roff(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '-') {
            out += "\\-";
        } else if (ch == '\\') {
            out += "\\e";
        } else if (ch == ' ' && i > 0 && text[i - 1] == '.') {
            out += '\n';
        } else {
            out += ch;
        }
        if ((ch == '.' || ch == '\'') && (out.size() == 1 || out[out.size() - 2] == '\n'))
            out.insert(out.size() - 1, "\\&");
    }
    return out;
}

// A value's name as the manual page writes it: "N" is "n", "FILE.csv" "file.csv".
std::string manual_value(std::string_view value) {
    std::string v(value);
    for (char& ch : v)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return roff(v);
}

}  // namespace

std::string help_text(const Arguments& a) {
    if (a.command != Command::none) {
        const CommandEntry& c = command_entry(a.command);
        return command_help(c) + (c.connection ? connection_help() : std::string()) +
               std::string(exit_status_help);
    }
    if (!a.group.empty()) {
        std::string text;
        for (const CommandEntry& c : commands())
            if (c.group == a.group) text += command_help(c);
        return text + connection_help() + std::string(exit_status_help);
    }
    return program_help() + std::string(exit_status_help);
}

std::string manual_options(const CommandEntry* command) {
    std::string text;
    for (const Option& o : command != nullptr ? command->options : connection_options()) {
        if (!o.listed) continue;
        text += ".TP\n";
        text += o.value.empty() ? ".B " : ".BI ";
        text += roff(o.name);
        if (!o.value.empty()) {
            text += " \" ";
            text += manual_value(o.value);
            text += '"';
        }
        text += '\n';
        text += roff(described(o));
        text += '\n';
    }
    return text;
}

}  // namespace cli
