// The configuration file as outside input: numbers are checked before any conversion, the
// header's counts are those a meter has, a key twice is damage, and the parser's complaints
// come in words.
#include "config_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A whole small file: its header and one value, RTS 50.
std::string file_with(const std::string& device, const std::string& value) {
    // Both arguments are spliced in as raw JSON text, so a case can damage one part and leave the
    // rest valid. No "connection" object is written here; a case that wants one inserts it before
    // "values".
    return "{\"format\": \"gelt-monitor configuration\", \"version\": 1, \"program\": \"p\",\n"
           "\"read_at\": {\"computer\": \"\", \"meter\": \"\"},\n"
           "\"device\": {" +
           device + "},\n\"values\": [" + value + "]}\n";
}
// The refusal cases find their target by exact text, so spacing and order here matter. The closing
// quote in "configuration": 4 keeps that search from stopping at "configuration_device".
const std::string device =
    "\"name\": \"X\", \"address\": 1, \"channels\": 4, \"configuration_device\": 0, "
    "\"configuration\": 4";
// The brackets make "[50]" and "[400003]" unique in this text, so a replacement hits the words or
// the refs and never the quoted "50" of the text field.
const std::string rts =
    "{\"section\": \"Сист. настр.\", \"field\": \"RTS, мс\", \"refs\": [400003], \"codec\": "
    "\"whole8\", \"text\": \"50\", \"words\": [50]}";

// Changes the first occurrence and no other. A piece that isn't found fails the test and comes
// back unchanged, since std::string::replace at npos would throw; without the check a refusal case
// could be run on an undamaged file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ConfigFile, TakesAWholeFile) {
    const meter_config::Configuration c = config_file::from_text(file_with(device, rts));
    EXPECT_EQ(c.identity.channels, 4);
    EXPECT_EQ(c.identity.configuration, 4);
    // Fatal checks, because the lines below index the list and then dereference the optional
    // words.
    ASSERT_EQ(c.values.size(), 1U);
    ASSERT_FALSE(c.values[0].failed());
    EXPECT_EQ((*c.values[0].words)[0], 50);
}

// The connection a file was read over: the port as typed, the speed null on a network port;
// a file without it (written before it was kept) is read as one whose connection is not known.
TEST(ConfigFile, KeepsThePortAsTypedAndNoSpeedForANetworkPort) {
    // This one configuration is reused by both cases below, each of which overwrites port and baud
    // before writing.
    meter_config::Configuration c = config_file::from_text(file_with(device, rts));
    EXPECT_EQ(c.identity.port, "");
    EXPECT_EQ(c.identity.baud, 0);
    // With no port known the writer leaves the whole key out, so a file without it goes there and
    // back as it was.
    EXPECT_EQ(config_file::to_text(c).find("\"connection\""), std::string::npos);
    // In memory a network port has baud 0, in the file null. A literal 0 in the file is refused,
    // as the baud case of the next test shows.
    const struct {
        std::string port;
        int baud;
        std::string line;
    } cases[] = {
        {"/dev/ttyUSB0", 9600, "  \"connection\": {\"port\": \"/dev/ttyUSB0\", \"baud\": 9600},\n"},
        {"mbtcp://10.0.0.5:502", 0,
         "  \"connection\": {\"port\": \"mbtcp://10.0.0.5:502\", \"baud\": null},\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.port);
        c.identity.port = k.port;
        c.identity.baud = k.baud;
        const std::string text = config_file::to_text(c);
        // The surrounding text pins the place as well: right after the end of the preceding object
        // and right before "values".
        EXPECT_NE(text.find("},\n" + k.line + "  \"values\""), std::string::npos) << text;
        const meter_config::Configuration back = config_file::from_text(text);
        EXPECT_EQ(back.identity.port, k.port);
        EXPECT_EQ(back.identity.baud, k.baud);
    }
}

TEST(ConfigFile, RefusesNumbersOutOfRangeHeaderCountsAndKeysTwice) {
    const struct {
        const char* what;
        std::string text;
        const char* message;  // after "Файл конфигурации повреждён: "
    } cases[] = {
        {"address 1e300", file_with(replaced(device, "\"address\": 1", "\"address\": 1e300"), rts),
         "поле \"address\" не целое число от 0 до 255"},
        {"address -1e300",
         file_with(replaced(device, "\"address\": 1", "\"address\": -1e300"), rts),
         "поле \"address\" не целое число от 0 до 255"},
        {"address 1.5", file_with(replaced(device, "\"address\": 1", "\"address\": 1.5"), rts),
         "поле \"address\" не целое число от 0 до 255"},
        {"words 1e300", file_with(device, replaced(rts, "[50]", "[1e300]")),
         "в списке \"words\" не целое число от 0 до 65535"},
        {"words -1e300", file_with(device, replaced(rts, "[50]", "[-1e300]")),
         "в списке \"words\" не целое число от 0 до 65535"},
        {"words 1.5", file_with(device, replaced(rts, "[50]", "[1.5]")),
         "в списке \"words\" не целое число от 0 до 65535"},
        {"refs 1e300", file_with(device, replaced(rts, "[400003]", "[1e300]")),
         "в списке \"refs\" не целое число от 400001 до 465536"},
        {"channels 0", file_with(replaced(device, "\"channels\": 4", "\"channels\": 0"), rts),
         "поле \"channels\" не целое число от 1 до 4"},
        {"channels 5", file_with(replaced(device, "\"channels\": 4", "\"channels\": 5"), rts),
         "поле \"channels\" не целое число от 1 до 4"},
        {"configuration 255",
         file_with(replaced(device, "\"configuration\": 4", "\"configuration\": 255"), rts),
         "поле \"configuration\" не целое число от 0 до 7"},
        {"configuration_device 2",
         file_with(replaced(device, "\"configuration_device\": 0", "\"configuration_device\": 2"),
                   rts),
         "поле \"configuration_device\" не целое число от 0 до 1"},
        {"a key twice in a value",
         file_with(device, replaced(rts, "\"words\": [50]", "\"words\": [50], \"words\": [60]")),
         "ключ \"words\" дважды в одном объекте"},
        {"a key twice, once escaped",
         file_with(device,
                   replaced(rts, "\"text\": \"50\"", "\"te\\u0078t\": \"5\", \"text\": \"50\"")),
         "ключ \"text\" дважды в одном объекте"},
        {"connection baud 0",
         replaced(file_with(device, rts), "\"values\"",
                  "\"connection\": {\"port\": \"/dev/ttyUSB0\", \"baud\": 0},\n\"values\""),
         "поле \"baud\" не целое число от 1 до 10000000"},
        {"broken JSON", file_with(device, rts).substr(0, file_with(device, rts).find("\"values\"")),
         "объект не закрыт (позиция"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only FileError is caught; another exception type would leave the test body and fail it.
        try {
            config_file::from_text(c.text);
            ADD_FAILURE() << "taken";
        } catch (const config_file::FileError& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test. What
            // follows the prefix, such as the position in the broken JSON message, stays free.
            EXPECT_EQ(std::string(e.what()).rfind(
                          std::string("Файл конфигурации повреждён: ") + c.message, 0),
                      0U)
                << e.what();
        }
    }
}

}  // namespace
