/*
 * Searches a port for meters by walking a list of speed and address pairs, one per call of step().
 * The constructor builds the list; step() opens the link for the pair at next_, reads the address
 * register, and asks a meter that answers for its name before adding it to found_. Probes that
 * find nothing are timed into taken_, from which time_left() estimates the rest.
 */
#include "meter_search.h"

#include <algorithm>
#include <set>
#include <utility>

#include "config.h"
#include "device_name.h"
#include "meter_connection.h"
#include "program_params_map.h"
#include "registers.h"
#include "wire.h"

namespace meter_search {

namespace {

// Characters of the frames: a read request, its answer for one register, the device name's
// request and answer; and the silence that ends each frame.
constexpr double request_characters = 8;
constexpr double answer_characters = 7;
constexpr double name_request_characters = 4;
constexpr double name_answer_characters = 24;
constexpr double silence_characters = 3.5;
constexpr double bits_per_character = 10;  // 8N1

std::chrono::microseconds characters_time(double characters, int baud) {
    // Adding 0.5 rounds to the nearest microsecond: 22 characters at 9600 are 220 bits, 22916.67
    // µs, kept as 22917. `baud` must not be 0; wait_for turns that case away.
    return std::chrono::microseconds(
        static_cast<std::int64_t>(characters * bits_per_character * 1e6 / baud + 0.5));
}

// The wait for an exchange of `request` and `answer` characters at `baud`.
std::chrono::microseconds exchange_wait(double request, double answer, int baud,
                                        std::chrono::milliseconds margin) {
    // One silence ends the request and another the answer, hence twice.
    return characters_time(request + answer + 2 * silence_characters, baud) + margin;
}

}  // namespace

std::vector<Probe> probes(std::span<const int> bauds, int from, int to, Probe first) {
    std::vector<Probe> out;
    std::set<std::pair<int, int>> seen;
    const auto listed = [&](int baud) {
        return std::find(bauds.begin(), bauds.end(), baud) != bauds.end();
    };
    const auto add = [&](Probe p) {
        // This also drops `first` when its speed is not listed, and lowest_address when the range
        // starts above it.
        if (!listed(p.baud) || p.address < from || p.address > to) return;
        // The set only detects repeats; `out` keeps the order in which pairs were first added.
        if (seen.insert({p.baud, p.address}).second) out.push_back(p);
    };
    add(first);
    for (int baud : bauds) add({baud, lowest_address});
    std::vector<int> order;
    // The full sweep takes these speeds first, then the others as listed: 1200, 9600, 19200
    // becomes 19200, 9600, 1200.
    for (int common : {19200, 9600, 115200})
        if (listed(common)) order.push_back(common);
    for (int baud : bauds)
        if (std::find(order.begin(), order.end(), baud) == order.end()) order.push_back(baud);
    for (int baud : order)
        for (int address = from; address <= to; ++address) add({baud, address});
    return out;
}

// Speed 0 marks a network probe for wait_for and step(). The first address is not repeated: 1 to 4
// with 3 first gives 3, 1, 2, 4.
std::vector<Probe> network_probes(int from, int to, int first_address) {
    std::vector<Probe> out;
    if (first_address >= from && first_address <= to) out.push_back({0, first_address});
    for (int address = from; address <= to; ++address)
        if (address != first_address) out.push_back({0, address});
    return out;
}

std::chrono::microseconds network_wait(std::chrono::milliseconds margin) {
    // A network port gives no speed to reckon with, so the slowest one sizes the wait: at 1200,
    // the name's 35 characters with silences take 291667 µs, plus the margin.
    const int slowest =
        *std::min_element(std::begin(program_params::rates), std::end(program_params::rates));
    return exchange_wait(name_request_characters, name_answer_characters, slowest, margin);
}

std::chrono::microseconds wait_for(int baud, std::chrono::milliseconds margin) {
    if (baud <= 0) return network_wait(margin);
    return exchange_wait(request_characters, answer_characters, baud, margin);
}

std::chrono::microseconds probe_time(int baud, std::chrono::milliseconds margin) {
    return wait_for(baud, margin);
}

// Times one step() until its scope ends, by whichever return or throw. The destructor records
// nothing if next_ has not moved (the open failed) or found_ has grown, since the time then
// includes the name request and would distort the average for silent addresses.
class Search::Timing {
  public:
    Timing(Search& search, int baud)
        : search_(search),
          baud_(baud),
          made_(search.next_),
          found_(search.found_.size()),
          began_(std::chrono::steady_clock::now()) {}
    ~Timing() {
        if (search_.next_ == made_ || search_.found_.size() != found_) return;
        search_.took(baud_, std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - began_));
    }
    Timing(const Timing&) = delete;
    Timing& operator=(const Timing&) = delete;

  private:
    Search& search_;
    int baud_;
    std::size_t made_;
    std::size_t found_;
    std::chrono::steady_clock::time_point began_;
};

// probes_ is built from settings_, not from the moved-from parameter, so settings_ must be
// declared before probes_ in the class.
Search::Search(Settings settings)
    : settings_(std::move(settings)),
      probes_(meter_connection::is_network_port(settings_.port)
                  ? network_probes(settings_.from, settings_.to, settings_.first.address)
                  : probes(settings_.bauds, settings_.from, settings_.to, settings_.first)) {}

bool Search::done() const {
    return next_ >= probes_.size() || (settings_.stop_at_first && !found_.empty());
}

std::chrono::microseconds Search::time_left() const {
    std::chrono::microseconds left{0};
    if (done()) return left;
    for (std::size_t i = next_; i < probes_.size(); ++i) {
        const auto taken = taken_.find(probes_[i].baud);
        // A speed not yet timed counts its calculated wait; after that its average does: 3 probes
        // in 90 ms make 30 ms for each one left. `probes` is not 0 here, as took() raises it on
        // creating the entry.
        left += taken == taken_.end() ? probe_time(probes_[i].baud, settings_.margin)
                                      : taken->second.time / taken->second.probes;
    }
    return left;
}

void Search::took(int baud, std::chrono::microseconds time) {
    Taken& taken = taken_[baud];
    ++taken.probes;
    taken.time += std::max(time, std::chrono::microseconds{0});
}

// An empty result means either that the search is over or that this address stayed silent; done()
// tells which.
std::optional<Found> Search::step() {
    if (done()) return std::nullopt;
    const Probe p = probes_[next_];
    const Timing timing(*this, p.baud);
    const device_link::LinkTable* link = config::c_program.load();
    if (link == nullptr) throw PortError(-1);
    const auto wait = wait_for(p.baud, settings_.margin);
    const auto seconds = [](std::chrono::microseconds t) {
        return static_cast<std::uint32_t>(t.count() / 1000000);
    };
    const auto micros = [](std::chrono::microseconds t) {
        return static_cast<std::uint32_t>(t.count() % 1000000);
    };
    meter_connection::note_line(settings_.port, p.baud);
    const int opened = wire::call([&] {
        return link->build_server(p.address, settings_.port.c_str(), p.baud, 'N', seconds(wait),
                                  micros(wait), seconds(settings_.byte_timeout),
                                  micros(settings_.byte_timeout));
    });
    if (opened != 0) throw PortError(opened);
    // Advancing only after a successful open means that a call after a PortError tries the same
    // pair again.
    ++next_;
    // Only the success of the read counts; the value is not compared with p.address.
    if (registers::read_discrete_connect(program_params::adress_settings_reg).is_error())
        return std::nullopt;
    Found found{p.address, p.baud, {}};
    device_name::Result name;
    if (p.baud == 0) {
        // The network port's one connection is the link's; its wait, network_wait, is sized
        // for the name's exchange.
        wire::call([&] {
            name = device_name::read_through_link(static_cast<std::uint8_t>(p.address));
            return 0;
        });
    } else {
        // The name's answer is longer than a register's, so it gets its own wait: 36458 µs against
        // 22917 at 9600, before the margin.
        const auto name_wait = exchange_wait(name_request_characters, name_answer_characters,
                                             p.baud, settings_.margin);
        wire::call([&] {
            name = device_name::read(settings_.port, p.baud, static_cast<std::uint8_t>(p.address),
                                     name_wait);
            return 0;
        });
    }
    // A meter whose name cannot be read is still a find, with an empty name.
    if (name.status == device_name::Result::Status::ok) {
        // The name fills its field with blanks; a list of finds shows it without them.
        found.device_name = name.name;
        // The explicit length 2 keeps the zero byte in the set, which a plain C string would lose.
        // A name of nothing but blanks and zeros gives npos and becomes empty.
        const auto end = found.device_name.find_last_not_of(std::string(" \0", 2));
        found.device_name.resize(end == std::string::npos ? 0 : end + 1);
    }
    found_.push_back(found);
    return found;
}

}  // namespace meter_search
