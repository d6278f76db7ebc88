#include "config_file.h"

#include <QFile>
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
#include "program_params_map.h"

namespace config_file {

using meter_config::Configuration;
using meter_config::Value;

namespace {

// A JSON string literal of UTF-8 text.
std::string quoted(const std::string& text) {
    const QByteArray array =
        QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();  // without the brackets
}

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
    std::string line = "{\"section\": " + quoted(f.section) + ", \"field\": " + quoted(f.label) +
                       ", \"refs\": " + numbers(f.refs()) +
                       ", \"codec\": " + quoted(std::string(meter_config::codec_name(f.codec)));
    if (v.failed()) return line + ", \"failed\": true}";
    const std::vector<int> words(v.words->begin(), v.words->end());
    return line + ", \"text\": " + quoted(v.text()) + ", \"words\": " + numbers(words) + "}";
}

[[noreturn]] void damaged(const std::string& why) {
    throw FileError("Файл конфигурации повреждён: " + why);
}

std::string text_of(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) damaged(std::string("нет поля \"") + key + "\"");
    return v.toString().toStdString();
}

int int_of(const QJsonObject& o, const char* key, int low, int high) {
    const QJsonValue v = o.value(QLatin1String(key));
    const double d = v.toDouble(-1e300);
    if (!v.isDouble() || d != static_cast<double>(static_cast<long long>(d)) || d < low || d > high)
        damaged(std::string("поле \"") + key + "\" не целое число от " + std::to_string(low) +
                " до " + std::to_string(high));
    return static_cast<int>(d);
}

std::vector<int> ints_of(const QJsonObject& o, const char* key, int low, int high) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray()) damaged(std::string("нет списка \"") + key + "\"");
    std::vector<int> out;
    for (const QJsonValue item : v.toArray()) {
        const double d = item.toDouble(-1e300);
        if (!item.isDouble() || d != static_cast<double>(static_cast<long long>(d)) || d < low ||
            d > high)
            damaged(std::string("в списке \"") + key + "\" не целое число от " +
                    std::to_string(low) + " до " + std::to_string(high));
        out.push_back(static_cast<int>(d));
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

std::string to_text(const Configuration& c) {
    const meter_config::Identity& id = c.identity;
    std::string out = "{\n";
    out += "  \"format\": " + quoted(format_name) + ",\n";
    out += "  \"version\": " + std::to_string(format_version) + ",\n";
    out += "  \"program\": " + quoted(id.program) + ",\n";
    out += "  \"read_at\": {\"computer\": " + quoted(id.pc_clock) +
           ", \"meter\": " + quoted(id.meter_clock) + "},\n";
    out += "  \"device\": {\"name\": " + quoted(id.device_name) +
           ", \"address\": " + std::to_string(id.address) +
           ", \"channels\": " + given_text(id.channels_read, id.channels) +
           ", \"configuration_device\": " +
           given_text(id.configuration_device_read, id.configuration_device) +
           ", \"configuration\": " + given_text(id.configuration_read, id.configuration) +
           ", \"second_computer\": " + given_text(id.second_computer) +
           ", \"primary_computer\": " + given_text(id.primary_computer) + "},\n";
    out += "  \"values\": [\n";
    for (std::size_t i = 0; i < c.values.size(); ++i)
        out += "    " + value_line(c.values[i]) + (i + 1 < c.values.size() ? ",\n" : "\n");
    out += "  ]\n}\n";
    return out;
}

Configuration from_text(std::string_view text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        // Is it meant to be ours at all? Then it is damaged; otherwise it is another file.
        if (text.find(format_name) == std::string_view::npos)
            throw FileError("Это не файл конфигурации прибора");
        damaged(error.errorString().toStdString() + " (позиция " + std::to_string(error.offset) +
                ")");
    }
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
    id.device_name = meter_config::trimmed_name(text_of(device, "name"));
    id.address = int_of(device, "address", 0, 255);
    // What the meter did not give is null (or absent): 0 channels stands for every channel.
    const auto channels = given_int_of(device, "channels", 0, 255);
    const auto configuration_device = given_int_of(device, "configuration_device", 0, 255);
    const auto configuration = given_int_of(device, "configuration", 0, 255);
    id.channels = channels.value_or(0);
    id.channels_read = channels.has_value();
    id.configuration_device = configuration_device.value_or(0);
    id.configuration_device_read = configuration_device.has_value();
    id.configuration = configuration.value_or(0);
    id.configuration_read = configuration.has_value();
    id.second_computer = meter_number_of(device, "second_computer");
    id.primary_computer = meter_number_of(device, "primary_computer");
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

void save(const std::string& path, const Configuration& configuration) {
    archive_export::replace_file(path, to_text(configuration));
}

Configuration load(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("Не удалось открыть файл: " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    return from_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace config_file
