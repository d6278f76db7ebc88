#include "config_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "archive_export.h"
#include "input_file.h"
#include "program_params_map.h"

namespace config_file {

using meter_config::Configuration;
using meter_config::Value;

std::string json_string(const std::string& text) {
    const QByteArray array =
        QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();  // without the brackets
}

namespace {

std::string numbers(const std::vector<int>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(list[i]);
    }
    return out + "]";
}

std::string value_line(const Value& v) {
    const meter_config::Field& f = v.field;
    std::string line =
        "{\"section\": " + json_string(f.section) + ", \"field\": " + json_string(f.label) +
        ", \"refs\": " + numbers(f.refs()) +
        ", \"codec\": " + json_string(std::string(meter_config::codec_name(f.codec)));
    if (v.failed()) return line + ", \"failed\": true}";
    const std::vector<int> words(v.words->begin(), v.words->end());
    return line + ", \"text\": " + json_string(v.text()) + ", \"words\": " + numbers(words) + "}";
}

[[noreturn]] void damaged(const std::string& why) {
    throw Damaged(why);
}

std::string text_of(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) damaged(std::string("нет поля \"") + key + "\"");
    return v.toString().toStdString();
}

// A JSON number as a whole number from `low` to `high`: checked as a double first, so that
// no value out of an integer's range is ever converted.
std::optional<int> whole(const QJsonValue& v, int low, int high) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= low && d <= high) || d != std::trunc(d)) return std::nullopt;
    return static_cast<int>(d);
}

int int_of(const QJsonObject& o, const char* key, int low, int high) {
    const std::optional<int> n = whole(o.value(QLatin1String(key)), low, high);
    if (!n)
        damaged(std::string("поле \"") + key + "\" не целое число от " + std::to_string(low) +
                " до " + std::to_string(high));
    return *n;
}

std::vector<int> ints_of(const QJsonObject& o, const char* key, int low, int high) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray()) damaged(std::string("нет списка \"") + key + "\"");
    std::vector<int> out;
    for (const QJsonValue item : v.toArray()) {
        const std::optional<int> n = whole(item, low, high);
        if (!n)
            damaged(std::string("в списке \"") + key + "\" не целое число от " +
                    std::to_string(low) + " до " + std::to_string(high));
        out.push_back(*n);
    }
    return out;
}

Value value_of(const QJsonObject& o) {
    Value v;
    v.field.section = text_of(o, "section");
    v.field.label = text_of(o, "field");
    const auto codec = meter_config::codec_named(text_of(o, "codec"));
    if (!codec) damaged("неизвестный вид значения у поля «" + v.field.label + "»");
    v.field.codec = *codec;
    const std::vector<int> refs = ints_of(o, "refs", 400001, 465536);
    if (refs.empty()) damaged("нет регистров у поля «" + v.field.label + "»");
    v.field.ref = refs.front();
    if (refs != v.field.refs()) damaged("регистры поля «" + v.field.label + "» не по его виду");
    if (o.value(QLatin1String("failed")).toBool(false)) return v;
    const std::vector<int> words = ints_of(o, "words", 0, 0xFFFF);
    if (static_cast<int>(words.size()) != v.field.words())
        damaged("число слов поля «" + v.field.label + "» не по его виду");
    v.words = meter_config::Words(words.begin(), words.end());
    return v;
}

// A whole number of the header that the meter may not have given: nothing when it is null or
// absent.
std::optional<int> given_int_of(const QJsonObject& o, const char* key, int low, int high) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    return int_of(o, key, low, high);
}

// One of the meter's numbers (a signed 32-bit whole number): nothing when null or absent.
std::optional<std::int64_t> meter_number_of(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    const double d = v.toDouble(0.5);
    if (!v.isDouble() || !(d >= -2147483648.0 && d <= 2147483647.0) || d != std::floor(d))
        damaged(std::string("поле \"") + key + "\" не целое число");
    return static_cast<std::int64_t>(d);
}

// A header value, or null when the meter did not give it.
std::string given_text(bool given, int value) {
    return given ? std::to_string(value) : std::string("null");
}
std::string given_text(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("null");
}

// The shapes the file's values may be of: its own; when the device configuration is not
// known (not in the header, not among the values), a meter of either.
std::vector<meter_config::Shape> shapes_of(const Configuration& c) {
    std::vector<meter_config::Shape> shapes{meter_config::shape_of(c)};
    if (!c.identity.configuration_device_read) {
        const bool in_values = std::any_of(c.values.begin(), c.values.end(), [](const Value& v) {
            return v.field.ref == program_params::configuration_device_reg && !v.failed();
        });
        if (!in_values) {
            meter_config::Shape other = shapes.front();
            other.configuration_device = other.configuration_device == 0 ? 1 : 0;
            shapes.push_back(other);
        }
    }
    return shapes;
}

// The parser's complaint in words.
std::string parse_error_text(QJsonParseError::ParseError error) {
    switch (error) {
        case QJsonParseError::UnterminatedObject:
            return "объект не закрыт";
        case QJsonParseError::MissingNameSeparator:
            return "нет двоеточия после ключа";
        case QJsonParseError::UnterminatedArray:
            return "список не закрыт";
        case QJsonParseError::MissingValueSeparator:
            return "нет запятой между значениями";
        case QJsonParseError::IllegalValue:
            return "неверное значение";
        case QJsonParseError::TerminationByNumber:
            return "текст обрывается на числе";
        case QJsonParseError::IllegalNumber:
            return "неверное число";
        case QJsonParseError::IllegalEscapeSequence:
            return "неверная escape-последовательность";
        case QJsonParseError::IllegalUTF8String:
            return "текст не в UTF-8";
        case QJsonParseError::UnterminatedString:
            return "строка не закрыта";
        case QJsonParseError::MissingObject:
            return "нет объекта";
        case QJsonParseError::DeepNesting:
            return "слишком глубокая вложенность";
        case QJsonParseError::DocumentTooLarge:
            return "слишком большой документ";
        case QJsonParseError::GarbageAtEnd:
            return "лишний текст в конце";
        case QJsonParseError::NoError:
            break;
    }
    return "неверный JSON";
}

// The key of a JSON string literal starting at text[at] (a quote), unescaped, with `at`
// moved past its closing quote. The text has passed the parser: every escape is whole.
QString key_at(std::string_view text, std::size_t& at) {
    QString key;
    std::size_t run = ++at;
    const auto flush = [&](std::size_t end) {
        key += QString::fromUtf8(text.data() + run, static_cast<qsizetype>(end - run));
    };
    while (at < text.size() && text[at] != '"') {
        if (text[at] != '\\') {
            ++at;
            continue;
        }
        flush(at);
        const char e = at + 1 < text.size() ? text[at + 1] : '\0';
        at += 2;
        switch (e) {
            case 'b':
                key += QChar(u'\b');
                break;
            case 'f':
                key += QChar(u'\f');
                break;
            case 'n':
                key += QChar(u'\n');
                break;
            case 'r':
                key += QChar(u'\r');
                break;
            case 't':
                key += QChar(u'\t');
                break;
            case 'u': {
                char16_t unit = 0;
                for (int i = 0; i < 4 && at < text.size(); ++i, ++at) {
                    const char h = text[at];
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : 0;
                    unit = static_cast<char16_t>(unit * 16 + digit);
                }
                key += QChar(unit);
                break;
            }
            default:
                key += QLatin1Char(e);
                break;
        }
        run = at;
    }
    flush(std::min(at, text.size()));
    ++at;
    return key;
}

// The parser keeps the last of two values under one key; a file that has two is damaged,
// not taken by the last. Walks the text (already parsed) and finds the first key an object
// holds twice.
std::optional<QString> twice_held_key(std::string_view text) {
    struct Level {
        bool object = false;
        bool expect_key = false;
        std::set<QString> keys;
    };
    std::vector<Level> levels;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '"') {
            const bool is_key = !levels.empty() && levels.back().object && levels.back().expect_key;
            const std::size_t start = at;
            if (is_key) {
                const QString key = key_at(text, at);
                if (!levels.back().keys.insert(key).second) return key;
                levels.back().expect_key = false;
            } else {
                at = start + 1;
                while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
                ++at;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty()) levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().object) {
            levels.back().expect_key = true;
        }
        ++at;
    }
    return std::nullopt;
}

// Every value must be a field the monitor itself would read from a meter of the file's shape;
// it takes that field's flags, list and format.
void check_fields(Configuration& c) {
    std::map<std::string, meter_config::Field> known;
    for (const meter_config::Shape& shape : shapes_of(c))
        for (meter_config::Field& f : meter_config::fields_of(shape))
            known.emplace(f.key(), std::move(f));
    std::set<std::string> seen;
    for (Value& v : c.values) {
        const auto it = known.find(v.field.key());
        if (it == known.end() || it->second.codec != v.field.codec)
            damaged("поля «" + v.field.section + " / " + v.field.label +
                    "» нет в конфигурации прибора");
        if (!seen.insert(v.field.key()).second)
            damaged("поле «" + v.field.section + " / " + v.field.label + "» дважды");
        v.field = it->second;
    }
}

}  // namespace

std::string device_text(const meter_config::Identity& id) {
    return "{\"name\": " + json_string(id.device_name) +
           ", \"address\": " + std::to_string(id.address) +
           ", \"channels\": " + given_text(id.channels_read, id.channels) +
           ", \"configuration_device\": " +
           given_text(id.configuration_device_read, id.configuration_device) +
           ", \"configuration\": " + given_text(id.configuration_read, id.configuration) +
           ", \"second_computer\": " + given_text(id.second_computer) +
           ", \"primary_computer\": " + given_text(id.primary_computer) + "}";
}

void read_device(const QJsonObject& device, meter_config::Identity& id) {
    id.device_name = meter_config::trimmed_name(text_of(device, "name"));
    id.address = int_of(device, "address", 0, 255);
    // What the meter did not give is null (or absent); a channel count not known is 0, which
    // stands for every channel.
    const auto channels = given_int_of(device, "channels", 1, 4);
    const auto configuration_device = given_int_of(device, "configuration_device", 0, 1);
    const auto configuration = given_int_of(device, "configuration", 0, 7);
    id.channels = channels.value_or(0);
    id.channels_read = channels.has_value();
    id.configuration_device = configuration_device.value_or(0);
    id.configuration_device_read = configuration_device.has_value();
    id.configuration = configuration.value_or(0);
    id.configuration_read = configuration.has_value();
    id.second_computer = meter_number_of(device, "second_computer");
    id.primary_computer = meter_number_of(device, "primary_computer");
}

std::string to_text(const Configuration& c) {
    const meter_config::Identity& id = c.identity;
    std::string out = "{\n";
    out += "  \"format\": " + json_string(format_name) + ",\n";
    out += "  \"version\": " + std::to_string(format_version) + ",\n";
    out += "  \"program\": " + json_string(id.program) + ",\n";
    out += "  \"read_at\": {\"computer\": " + json_string(id.pc_clock) +
           ", \"meter\": " + json_string(id.meter_clock) + "},\n";
    out += "  \"device\": " + device_text(id) + ",\n";
    // The connection, when known: the port as typed; the speed null on a network port.
    if (!id.port.empty())
        out += "  \"connection\": {\"port\": " + json_string(id.port) +
               ", \"baud\": " + (id.baud > 0 ? std::to_string(id.baud) : std::string("null")) +
               "},\n";
    out += "  \"values\": [\n";
    for (std::size_t i = 0; i < c.values.size(); ++i)
        out += "    " + value_line(c.values[i]) + (i + 1 < c.values.size() ? ",\n" : "\n");
    out += "  ]\n}\n";
    return out;
}

namespace {

Configuration configuration_of(std::string_view text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        // Is it meant to be ours at all? Then it is damaged; otherwise it is another file.
        if (text.find(format_name) == std::string_view::npos)
            throw FileError("Это не файл конфигурации прибора");
        damaged(parse_error_text(error.error) + " (позиция " + std::to_string(error.offset) + ")");
    }
    if (const std::optional<QString> key = twice_held_key(text))
        damaged("ключ \"" + key->toStdString() + "\" дважды в одном объекте");
    const QJsonObject root = document.object();
    if (!document.isObject() ||
        root.value(QLatin1String("format")).toString() != QLatin1String(format_name))
        throw FileError("Это не файл конфигурации прибора");
    const QJsonValue version = root.value(QLatin1String("version"));
    if (version.isDouble() && version.toDouble() > format_version)
        throw FileError("Файл конфигурации версии " + version.toVariant().toString().toStdString() +
                        " новее программы: она читает версии до " + std::to_string(format_version));
    int_of(root, "version", format_version, format_version);

    Configuration c;
    meter_config::Identity& id = c.identity;
    id.program = text_of(root, "program");
    const QJsonObject read_at = root.value(QLatin1String("read_at")).toObject();
    id.pc_clock = text_of(read_at, "computer");
    id.meter_clock = text_of(read_at, "meter");
    const QJsonObject device = root.value(QLatin1String("device")).toObject();
    read_device(device, id);
    // Files written before the connection was kept have none: not known.
    if (const QJsonValue connection = root.value(QLatin1String("connection"));
        !connection.isUndefined() && !connection.isNull()) {
        if (!connection.isObject()) damaged("поле \"connection\" не объект");
        id.port = text_of(connection.toObject(), "port");
        id.baud = given_int_of(connection.toObject(), "baud", 1, 10'000'000).value_or(0);
    }
    const QJsonValue values = root.value(QLatin1String("values"));
    if (!values.isArray()) damaged("нет списка значений");
    for (const QJsonValue v : values.toArray()) {
        if (!v.isObject()) damaged("значение не объект");
        c.values.push_back(value_of(v.toObject()));
    }
    // A device configuration the header lacks is the one its value holds, when read.
    if (!id.configuration_device_read)
        for (const Value& v : c.values)
            if (v.field.ref == program_params::configuration_device_reg && !v.failed())
                id.configuration_device = (*v.words)[0];
    check_fields(c);
    return c;
}

}  // namespace

Configuration from_text(std::string_view text) {
    try {
        return configuration_of(text);
    } catch (const Damaged& e) {
        throw FileError(std::string("Файл конфигурации повреждён: ") + e.what());
    }
}

void save(const std::string& path, const Configuration& configuration) {
    archive_export::replace_file(path, to_text(configuration));
}

Configuration load(const std::string& path) {
    std::string bytes;
    try {
        bytes = input_file::read_input(path);
    } catch (const input_file::Refused& e) {
        throw FileError(path + ": Не удалось открыть файл: " + e.reason());
    }
    try {
        return from_text(bytes);
    } catch (const FileError& e) {
        throw FileError(path + ": " + e.what());
    }
}

}  // namespace config_file
