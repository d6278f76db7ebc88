#include "completion.h"

#include <set>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "program_params_map.h"

namespace cli {

namespace {

// The options a command takes, in the order of its help.
std::vector<const Option*> options_of(const CommandEntry& c) {
    std::vector<const Option*> all;
    for (const Option& o : c.options) all.push_back(&o);
    if (c.connection)
        for (const Option& o : connection_options()) all.push_back(&o);
    return all;
}

// How the value of an option is completed: a shell expression printing the candidates, or
// empty for none (a number, a date).
std::string value_words(const Option& o) {
    const std::string_view value = o.value;
    if (o.name == "--port") return "_gelt_cli_ports";
    if (value.substr(0, 4) == "FILE") return "@files";
    if (o.name == "--baud") {
        std::string speeds = "echo";
        for (const int rate : program_params::rates) {
            speeds += ' ';
            speeds += std::to_string(rate);
        }
        return speeds;
    }
    if (!o.choices.empty()) return "echo " + std::string(o.choices);
    return {};
}

std::string quoted_words(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        if (!text.empty()) text += ' ';
        text += w;
    }
    return "'" + text + "'";
}

}  // namespace

namespace {

std::set<std::string> groups() {
    std::set<std::string> names;
    for (const CommandEntry& c : commands())
        if (!c.group.empty()) names.insert(std::string(c.group));
    return names;
}

// The walk over the words before the cursor: the command they name, the operands given, and
// whether the cursor stands at an option's value.
std::string word_walk() {
    std::string s =
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
        "    [ \"$COMP_CWORD\" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    # The command's words, and the operands after them, leaving out options and\n"
        "    # their values.\n"
        "    local command= operands=0 i w valued=\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        w=${COMP_WORDS[i]}\n"
        "        if [ -n \"$valued\" ]; then valued=; continue; fi\n"
        "        case $w in\n"
        "        --*=*) ;;\n"
        "        -*) case \" $(_gelt_cli_valued \"$command\") \" in *\" $w \"*) valued=1 ;; esac "
        ";;\n"
        "        *)\n"
        "            case \"$command\" in\n";
    // A group's first word waits for its second.
    for (const std::string& g : groups())
        s += "            " + g + ") command=\"" + g + " $w\" ;;\n";
    s += "            '') command=$w ;;\n"
         "            *) operands=$((operands + 1)) ;;\n"
         "            esac\n"
         "            ;;\n"
         "        esac\n"
         "    done\n";
    return s;
}

// The candidates for the value of the option before the cursor.
std::string values() {
    std::string s =
        "    if [ -n \"$valued\" ]; then\n"
        "        case \"$command|$prev\" in\n";
    for (const CommandEntry& c : commands()) {
        for (const Option* o : options_of(c)) {
            if (o->value.empty()) continue;
            const std::string words = value_words(*o);
            if (words.empty()) continue;  // a number, a date: nothing to offer
            s += "        \"" + command_words(c) + "|" + std::string(o->name) + "\") ";
            if (words == "@files")
                s += "compopt -o filenames 2>/dev/null; local IFS=$'\\n'; "
                     "COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n";
            else if (words == "_gelt_cli_ports")  // one a line: a path may hold blanks
                s += "local IFS=$'\\n'; COMPREPLY=($(compgen -W \"$(_gelt_cli_ports)\" -- "
                     "\"$cur\")) ;;\n";
            else
                s += "COMPREPLY=($(compgen -W \"$(" + words + ")\" -- \"$cur\")) ;;\n";
        }
    }
    s += "        *) COMPREPLY=() ;;\n"
         "        esac\n"
         "        return 0\n"
         "    fi\n";
    return s;
}

// A command's options, or its operands: archive kinds or file names.
std::string command_case(const CommandEntry& c) {
    std::vector<std::string> names;
    for (const Option* o : options_of(c))
        if (o->listed) names.emplace_back(o->name);
    names.emplace_back("--help");
    std::string s = "    \"" + command_words(c) +
                    "\")\n"
                    "        if [[ $cur == -* ]]; then\n"
                    "            COMPREPLY=($(compgen -W " +
                    quoted_words(names) + " -- \"$cur\"))\n";
    if (c.operands.most > 0) {
        s += "        elif [ \"$operands\" -lt " + std::to_string(c.operands.most) + " ]; then\n";
        if (c.operands.archive) {
            std::vector<std::string> kinds;
            for (const ArchiveKind& k : archive_kinds()) kinds.emplace_back(k.name);
            s += "            COMPREPLY=($(compgen -W " + quoted_words(kinds) + " -- \"$cur\"))\n";
        } else {
            s += "            compopt -o filenames 2>/dev/null\n"
                 "            local IFS=$'\\n'\n"
                 "            COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        }
    }
    return s +
           "        fi\n"
           "        ;;\n";
}

// The words of a command not yet named, and each command's own candidates.
std::string commands_case() {
    std::set<std::string> first_words;
    for (const CommandEntry& c : commands())
        first_words.insert(std::string(c.group.empty() ? c.name : c.group));
    std::string s = "    case \"$command\" in\n";
    const std::vector<std::string> top(first_words.begin(), first_words.end());
    s += "    '') COMPREPLY=($(compgen -W " + quoted_words(top) + "' --help' -- \"$cur\")) ;;\n";
    for (const std::string& g : groups()) {
        std::vector<std::string> names;
        for (const CommandEntry& c : commands())
            if (c.group == g) names.emplace_back(c.name);
        s += "    " + g + ") COMPREPLY=($(compgen -W " + quoted_words(names) +
             "' --help' -- \"$cur\")) ;;\n";
    }
    for (const CommandEntry& c : commands()) s += command_case(c);
    return s + "    esac\n";
}

// Which options of a command take a value.
std::string valued_options() {
    std::string s =
        "_gelt_cli_valued() {\n"
        "    case \"$1\" in\n";
    for (const CommandEntry& c : commands()) {
        std::vector<std::string> names;
        for (const Option* o : options_of(c))
            if (!o->value.empty()) names.emplace_back(o->name);
        s += "    \"" + command_words(c) + "\") echo " + quoted_words(names) + " ;;\n";
    }
    return s +
           "    esac\n"
           "}\n";
}

}  // namespace

std::string bash_completion() {
    return "# bash completion for gelt-cli. Made from gelt-cli's command table by the build:\n"
           "# edit that table, not this file.\n\n"
           // The ports as the monitor lists them.
           "_gelt_cli_ports() {\n"
           "    local IFS=: p\n"
           "    for p in $GELT_PORTS; do [ -n \"$p\" ] && printf '%s\\n' \"$p\"; done\n"
           "    compgen -G '/dev/ttyUSB*'\n"
           "    compgen -G '/dev/serial/by-id/*'\n"
           "}\n\n"
           "_gelt_cli() {\n" +
           word_walk() + values() + commands_case() +
           "    return 0\n"
           "}\n\n" +
           valued_options() +
           "\n"
           "complete -F _gelt_cli gelt-cli\n";
}

}  // namespace cli
