#include "arguments.h"

#include <optional>

namespace cli {

namespace {

const char* const archive_hint = "gelt-cli archive read --help";

bool is_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

bool is_help(std::string_view word) {
    return word == "--help" || word == "-h";
}

bool names(const CommandEntry& c, std::string_view word) {
    return c.group.empty() ? c.name == word : c.group == word;
}

// The commands whose first word is `word`.
std::vector<const CommandEntry*> named_by(std::string_view word) {
    std::vector<const CommandEntry*> found;
    for (const CommandEntry& c : commands())
        if (names(c, word)) found.push_back(&c);
    return found;
}

std::vector<const CommandEntry*> every_command() {
    std::vector<const CommandEntry*> all;
    for (const CommandEntry& c : commands()) all.push_back(&c);
    return all;
}

// The option as a command declares it, its own or a connection option it takes.
const Option* declared(const CommandEntry& c, std::string_view name) {
    for (const Option& o : c.options)
        if (o.name == name) return &o;
    if (c.connection)
        for (const Option& o : connection_options())
            if (o.name == name) return &o;
    return nullptr;
}

const Option* declared(const std::vector<const CommandEntry*>& among, std::string_view name) {
    for (const CommandEntry* c : among)
        if (const Option* o = declared(*c, name)) return o;
    return nullptr;
}

// The first word that is neither an option nor an option's value: it names the command, whose
// options then tell a flag from an option with a value (search's --first takes none).
std::string first_word(const std::vector<std::string>& words) {
    const std::vector<const CommandEntry*> all = every_command();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return i + 1 < words.size() ? words[i + 1] : std::string();
        if (!is_option(w)) return w;
        if (is_help(w) || w.find('=') != std::string::npos) continue;
        const Option* o = declared(all, w);
        if (o == nullptr || !o->value.empty()) ++i;  // its value
    }
    return {};
}

// The words of the line in order: the options' values put where the table says, the other
// words kept for the command; `named` the options as given, for the command to check.
struct Scanned {
    std::vector<std::string> positional;
    std::vector<std::string> named;
};

Scanned scan(const std::vector<std::string>& words, Arguments& a) {
    const std::vector<const CommandEntry*> all = every_command();
    std::vector<const CommandEntry*> among = named_by(first_word(words));
    Scanned s;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (word == "--") {
            s.positional.insert(s.positional.end(),
                                words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        if (!is_option(word)) {
            s.positional.push_back(word);
            continue;
        }
        std::optional<std::string> inline_value;
        if (word.rfind("--", 0) == 0) {
            if (const auto eq = word.find('='); eq != std::string::npos) {
                inline_value = word.substr(eq + 1);
                word.resize(eq);
            }
        }
        if (is_help(word)) continue;
        const Option* o = declared(among, word);
        if (o == nullptr) o = declared(all, word);
        if (o == nullptr) {
            if (!a.help) throw UsageError("неизвестный параметр " + word);
            continue;
        }
        if (o->value.empty()) {
            if (inline_value && !a.help)
                throw UsageError("параметр " + word + " не принимает значения");
            if (o->flag != nullptr) a.*(o->flag) = true;
        } else {
            std::string value;
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < words.size()) {
                value = words[++i];
            } else if (!a.help) {
                throw UsageError("у параметра " + word + " нет значения");
            }
            if (word == "--port" && value.empty() && !a.help)
                throw UsageError("пустой путь у параметра --port");
            if (o->text != nullptr) a.*(o->text) = value;
        }
        a.given.insert(word);
        s.named.push_back(word);
    }
    return s;
}

// The command the positional words name; nullptr when --help is to tell of a group or of the
// program (a.group then says which).
const CommandEntry* resolve(const std::vector<std::string>& positional, Arguments& a) {
    if (positional.empty()) {
        if (a.help) return nullptr;
        throw UsageError("не указана команда");
    }
    a.group = positional[0];
    const std::vector<const CommandEntry*> among = named_by(a.group);
    if (among.size() == 1 && among.front()->group.empty()) return among.front();
    if (among.empty()) {
        if (a.help) {
            a.group.clear();  // the program's help
            return nullptr;
        }
        throw UsageError("неизвестная команда " + a.group);
    }
    if (positional.size() < 2) {
        if (a.help) return nullptr;
        throw UsageError("не указано действие команды " + a.group);
    }
    for (const CommandEntry* c : among)
        if (c->name == positional[1]) return c;
    if (a.help) return nullptr;
    throw UsageError("неизвестная команда " + a.group + " " + positional[1]);
}

// The words after the command's own: their number, and the archive the first names.
void take_operands(const CommandEntry& c, std::vector<std::string> operands, Arguments& a) {
    const char* const hint = c.operands.archive ? archive_hint : "gelt-cli --help";
    if (operands.size() < c.operands.least) throw UsageError(std::string(c.operands.missing), hint);
    if (operands.size() > c.operands.most)
        throw UsageError("лишний аргумент " + operands[c.operands.most]);
    if (c.operands.archive) {
        a.kind = archive_kind(operands.front());
        if (a.kind == nullptr) throw UsageError("неизвестный архив " + operands.front(), hint);
    } else {
        a.files = std::move(operands);
    }
}

// The options given against those the command takes, then those it needs; the others get
// their defaults.
void check_options(const CommandEntry& c, const std::vector<std::string>& named, Arguments& a) {
    for (const std::string& name : named) {
        const Option* o = declared(c, name);
        if (o == nullptr || !applies(*o, a.kind))
            throw UsageError("параметр " + name + " не для команды " + command_words(c));
    }
    // The command's own first (-o), then those of the archive (--from, --to).
    for (const bool own : {true, false})
        for (const Option& o : c.options)
            if ((o.applies == For::all) == own && !o.missing.empty() && applies(o, a.kind) &&
                !a.named(o.name) && (o.waived_by == nullptr || !(a.*(o.waived_by))))
                throw UsageError(std::string(o.missing));
    const auto fill = [&](const Option& o) {
        if (o.text != nullptr && !o.fallback.empty() && !a.named(o.name) && applies(o, a.kind))
            a.*(o.text) = std::string(o.fallback);
    };
    for (const Option& o : c.options) fill(o);
    if (c.connection)
        for (const Option& o : connection_options()) fill(o);
    if (a.kind != nullptr && a.kind->count != nullptr && !a.named("--count"))
        a.count = a.kind->count;
}

}  // namespace

kept_settings::Connection Arguments::connection() const {
    kept_settings::Connection c;
    c.port = QString::fromStdString(port);
    c.address = QString::fromStdString(address);
    c.rate = QString::fromStdString(baud);
    c.response_wait = QString::fromStdString(timeout);
    c.attempts = QString::fromStdString(attempts);
    return c;
}

Arguments parse(const std::vector<std::string>& words) {
    Arguments a;
    // With --help the rest of the line only names the command whose help it is: nothing
    // else of it is refused.
    for (const std::string& word : words) {
        if (word == "--") break;
        if (is_help(word)) a.help = true;
    }
    const Scanned scanned = scan(words, a);
    const CommandEntry* c = resolve(scanned.positional, a);
    if (c == nullptr) return a;
    a.command = c->id;
    if (a.help) return a;
    const std::size_t skip = c->group.empty() ? 1 : 2;
    take_operands(
        *c,
        {scanned.positional.begin() + static_cast<std::ptrdiff_t>(skip), scanned.positional.end()},
        a);
    check_options(*c, scanned.named, a);
    return a;
}

std::string date_text(const std::string& given) {
    if (given.size() == 8 && given.find(' ') == std::string::npos) return given + " 00:00:00";
    return given;
}

}  // namespace cli
