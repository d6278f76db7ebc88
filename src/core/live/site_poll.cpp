/*
 * Turns a typed address list into meters and reads them one after another over a single link. Each
 * round stamps a record, and read() then either identifies a meter not yet known or makes sure the
 * link is open for a known one, takes its measurements and, with health on, judges a sliding
 * window of diagnostic rounds. The state shared between these steps is open_address_: it lets
 * consecutive reads of one address reuse the link, and setting it to 0 forces a reopening. Trouble
 * with a meter travels as text in its record, so the remaining meters still get their turn.
 */
#include "site_poll.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "config.h"
#include "device_link.h"
#include "main_state.h"
#include "meter_config.h"
#include "wire.h"

namespace site_poll {

namespace {

constexpr int lowest_address = 1;
constexpr int highest_address = 247;

// Takes one number that must fill `text` completely: from_chars stops at the first foreign
// character, so "12x" or "5 " is refused because `end` falls short. A minus sign does parse, and
// the range check then refuses the value. `list` is the whole input, used only in the message.
int address_of(std::string_view text, const std::string& list) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        value < lowest_address || value > highest_address)
        throw std::invalid_argument("неверный список адресов: " + list +
                                    " (адреса от 1 до 247 через запятую или диапазон 1-5)");
    return value;
}

std::int64_t now_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

// Cuts at commas, then each item at its first dash. "1-3,17" gives the item "1-3", hence 1, 2, 3,
// then the rest "17", hence 1, 2, 3, 17.
std::vector<int> addresses_of(const std::string& text) {
    std::vector<int> list;
    std::string_view rest(text);
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma the position is npos, and substr then takes all that is left; the dash
        // below works the same way for a single address. An empty item, as in "1,,2", goes on to
        // address_of, which refuses it.
        const std::string_view item = rest.substr(0, comma);
        const std::size_t dash = item.find('-');
        const int first = address_of(item.substr(0, dash), text);
        const int last =
            dash == std::string_view::npos ? first : address_of(item.substr(dash + 1), text);
        if (last < first)
            throw std::invalid_argument("неверный список адресов: " + text +
                                        " (диапазон от меньшего к большему)");
        for (int a = first; a <= last; ++a) {
            // Overlaps count as duplicates too: "1-3,2" is refused at the 2.
            if (std::find(list.begin(), list.end(), a) != list.end())
                throw std::invalid_argument("адрес " + std::to_string(a) +
                                            " указан дважды: " + text);
            list.push_back(a);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return list;
}

SitePoll::SitePoll(const meter_connection::Settings& settings, std::vector<int> addresses,
                   bool health)
    : settings_(settings), health_(health) {
    for (const int a : addresses) {
        Meter m;
        m.address = a;
        meters_.push_back(m);
    }
    // One health entry per meter, matched by index. Neither vector changes size after this, so the
    // Meter pointers put into records stay valid as long as the SitePoll does.
    health_of_.resize(meters_.size());
}

// The link open for the slave at `address`: opened again when another address was last, or
// when the last read failed (the adapter may have been pulled and put back).
bool SitePoll::open_at(int address) {
    if (open_address_ == address) return true;
    const device_link::LinkTable* link = config::c_program.load();
    const meter_connection::Settings& s = settings_;
    meter_connection::note_line(s.port, meter_connection::is_network_port(s.port) ? 0 : s.baud);
    // The code is kept in main_state because read() turns it into the failure text when this
    // returns false.
    main_state::return_code = wire::call([&] {
        return link->build_server(address, s.port.c_str(), s.baud, 'N', s.response.seconds,
                                  s.response.micros, s.between_bytes.seconds,
                                  s.between_bytes.micros);
    });
    if (main_state::return_code != 0) return false;
    open_address_ = address;
    config::device_num = address;
    return true;
}

// The connect's reads, for a meter that has not answered yet: its address back, channel count,
// name, configuration and numbers.
bool SitePoll::identify(Meter& meter, std::string& failure) {
    meter_connection::Settings s = settings_;
    s.address = meter.address;
    // Cleared before the attempt, so that after a failed connect no address counts as open and the
    // next open_at builds the link anew.
    open_address_ = 0;
    const meter_connection::Opened opened = meter_connection::open(s);
    if (opened != meter_connection::Opened::connected) {
        failure = meter_connection::one_line(meter_connection::answer_text(opened));
        return false;
    }
    open_address_ = meter.address;
    const device_name::Result name = meter_connection::read_name(s);
    // A name that cannot be read does not fail the identification; it just stays empty.
    if (name.status == device_name::Result::Status::ok)
        meter.name = meter_config::trimmed_name(name.name);
    // The order matters: the shape is taken once this meter's configuration has been read, and the
    // channels follow from the shape. `known` is set last and never cleared, so later rounds skip
    // all of this and keep what was read here.
    meter_connection::read_configuration();
    meter.numbers = meter_config::numbers_text(meter_config::read_numbers());
    meter.shape = meter_shape::current();
    meter.channels = measure::shown_channels(meter.shape);
    meter.known = true;
    return true;
}

// Every early return leaves `answered` false with the reason in `failure`; only a complete read
// reaches the end and sets it.
void SitePoll::read(Meter& meter, Health& health, Record& record) {
    if (!meter.known) {
        if (!identify(meter, record.failure)) return;
    } else if (!open_at(meter.address)) {
        // The port's own reason (a network port's too: refused, silent, unknown host); any other
        // fault as a port that is not there.
        const meter_connection::Opened refused =
            meter_connection::unopened(main_state::return_code);
        record.failure = meter_connection::one_line(
            meter_connection::answer_text(refused != meter_connection::Opened::connected
                                              ? refused
                                              : meter_connection::Opened::no_such_port));
        return;
    }
    // Collected apart from the record, so a round that breaks off after some channels hands over
    // none of them.
    std::vector<ChannelRecord> channels;
    const bool read = measure::read_round(
        meter.channels,
        [&](int channel, const measure::ChannelValues& values) {
            ChannelRecord c;
            c.channel = channel;
            c.values = values;
            channels.push_back(std::move(c));
        },
        measure::Reads::blocks);
    if (!read) {
        record.failure = "нет ответа";
        // 0 is not an address that addresses_of can give, so the next open_at cannot match it and
        // opens the link again.
        open_address_ = 0;
        return;
    }
    if (health_) {
        diagnostics::Round r = diagnostics::read_round(meter.channels);
        // Gives the diagnostic round the record's own time, so the window below is measured on one
        // clock.
        r.ms = record.ms;
        health.window.push_back(std::move(r));
        // The window is the last limits' seconds of rounds.
        const auto span = static_cast<std::int64_t>(limits_.window_s * 1000);
        // Rounds are appended as they are read, so all before the first one young enough can go.
        // With a window of 60 s and a record at 100000 ms, rounds before 40000 ms are dropped. The
        // round just added has the record's time and stays, which keeps back() below valid.
        const auto old =
            std::find_if(health.window.begin(), health.window.end(),
                         [&](const diagnostics::Round& w) { return w.ms >= record.ms - span; });
        health.window.erase(health.window.begin(), old);
        health.verdict = diagnostics::judge(health.window, limits_);
        const diagnostics::Round& last = health.window.back();
        for (ChannelRecord& c : channels) {
            // Channels count from 1, samples from 0; a channel without a sample keeps its optional
            // empty.
            const auto k = static_cast<std::size_t>(c.channel - 1);
            if (k < last.channels.size()) c.sample = last.channels[k];
            for (const diagnostics::Row& row : health.verdict.rows) {
                // A row with channel 0 counts for every channel, any other only for its own.
                // Information rows affect neither the state nor the list.
                if (row.information || (row.channel != c.channel && row.channel != 0)) continue;
                c.state = diagnostics::worse(c.state, row.state);
                if (row.state != diagnostics::State::normal) c.rows.push_back(row);
            }
        }
        record.verdict = health.verdict;
    }
    record.channels = std::move(channels);
    record.answered = true;
}

// The time is taken before the reads, and the callback runs for a meter that failed as well.
// rounds_ grows only after the last meter, so an exception from the callback leaves the round
// uncounted.
void SitePoll::round(const std::function<void(const Record&)>& record) {
    for (std::size_t k = 0; k < meters_.size(); ++k) {
        Record r;
        r.ms = now_ms();
        r.meter = &meters_[k];
        read(meters_[k], health_of_[k], r);
        record(r);
    }
    ++rounds_;
}

}  // namespace site_poll
