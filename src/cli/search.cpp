// search: the meters on a port whose address or speed is unknown.
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <tuple>
#include <vector>

#include "common.h"
#include "config.h"
#include "connection_fields.h"
#include "meter_search.h"
#include "plural.h"
#include "program_params_map.h"
#include "serial_ports.h"

namespace cli {

namespace {

// The speeds of --baud (all of the list when not given), each one of the list.
std::vector<int> search_bauds(const Arguments& a) {
    std::vector<int> bauds;
    if (!a.named("--baud"))
        return {std::begin(program_params::rates), std::end(program_params::rates)};
    for (const QString& text : QString::fromStdString(a.baud).split(u',')) {
        const auto rate = connection_fields::rate(text.trimmed());
        if (!rate) throw Failure("неверная скорость: " + text.toStdString());
        if (std::find(bauds.begin(), bauds.end(), *rate) == bauds.end()) bauds.push_back(*rate);
    }
    return bauds;
}

// The addresses of --address, "FROM-TO" or one, within 1..247.
std::pair<int, int> search_addresses(const Arguments& a) {
    if (!a.named("--address")) return {meter_search::lowest_address, meter_search::highest_address};
    const QStringList ends = QString::fromStdString(a.address).split(u'-');
    std::optional<int> from, to;
    if (ends.size() == 1 || ends.size() == 2) {
        bool ok_from = false, ok_to = false;
        from = ends.front().trimmed().toInt(&ok_from);
        to = ends.back().trimmed().toInt(&ok_to);
        if (!ok_from || !ok_to) from.reset();
    }
    if (!from || *from < meter_search::lowest_address || *to > meter_search::highest_address ||
        *from > *to)
        throw Failure("неверные адреса: " + a.address + " (нужно от 1 до 247, например 1-247)");
    return {*from, *to};
}

// The search as the options ask for it, checked in their order. A network port has no speed:
// its search is the addresses alone, and a --baud given for it is said to be left aside.
meter_search::Settings settings_of_search(const Arguments& a) {
    meter_search::Settings s;
    const bool network = meter_connection::is_network_port(a.port);
    if (!network) s.bauds = search_bauds(a);
    std::tie(s.from, s.to) = search_addresses(a);
    s.margin = std::chrono::milliseconds(whole(a, "--wait"));
    s.stop_at_first = a.stop_at_first;
    if (network) {
        s.first = {0, s.from};
        if (a.named("--baud")) note("скорость не задаётся для сетевого порта: --baud не учтён");
    } else {
        const auto common = std::find(s.bauds.begin(), s.bauds.end(), 19200);
        s.first = {common != s.bauds.end() ? *common : s.bauds.front(), s.from};
    }
    s.port = a.port;
    if (meter_connection::mistyped_network_port(s.port))
        throw Failure(meter_connection::one_line(meter_connection::answer_text(
                          meter_connection::Opened::bad_network_port)) +
                      ": " + s.port);
    if (s.port.empty()) {
        const QStringList ports = serial_ports::list();
        if (ports.isEmpty())
            throw Failure(meter_connection::one_line(
                meter_connection::answer_text(meter_connection::Opened::no_port)));
        s.port = ports.front().toStdString();
    }
    return s;
}

// A speed as the search prints it: "9600", or "—" for a network port's finds (baud 0).
std::string speed_text(int baud) {
    return baud == 0 ? "—" : std::to_string(baud);
}

std::string progress_text(const meter_search::Search& search, const meter_search::Probe& next) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(search.time_left());
    const std::string speed = next.baud == 0 ? "" : std::to_string(next.baud) + " бод, ";
    return "Поиск: " + speed + "адрес " + std::to_string(next.address) + ", " +
           std::to_string(search.made()) + " из " + std::to_string(search.total()) + ", осталось " +
           std::to_string(left.count() / 60) + " мин " + std::to_string(left.count() % 60) + " с";
}

// Ctrl+C handled for the life of the search, and the link left at the last probe closed
// however the search ends.
class SearchGuard {
  public:
    SearchGuard() = default;
    ~SearchGuard() { close_link(); }
    SearchGuard(const SearchGuard&) = delete;
    SearchGuard& operator=(const SearchGuard&) = delete;

  private:
    InterruptGuard interrupt_;
};

// The search's end for a script: what was asked, how far it got and what it found.
QJsonObject search_json(const meter_search::Settings& s, const meter_search::Search& run) {
    QJsonArray found;
    for (const meter_search::Found& f : run.found())
        found.append(
            QJsonObject{{"address", f.address},
                        {"baud", f.baud == 0 ? QJsonValue() : QJsonValue(f.baud)},
                        {"device_name", f.device_name.empty()
                                            ? QJsonValue()
                                            : QJsonValue(QString::fromStdString(f.device_name))}});
    return {{"format", "gelt-cli-search"},
            {"version", 1},
            {"port", QString::fromStdString(s.port)},
            {"network", meter_connection::is_network_port(s.port)},
            {"probes", static_cast<qint64>(run.total())},
            {"made", static_cast<qint64>(run.made())},
            {"interrupted", interrupted != 0},
            {"found", found}};
}

}  // namespace

int search(const Arguments& a) {
    const meter_search::Settings s = settings_of_search(a);
    load_link();
    config::number_of_retries = 1;

    meter_search::Search search_run(s);
    Progress progress;
    {
        const SearchGuard guard;
        try {
            while (!search_run.done() && interrupted == 0) {
                progress.show(progress_text(search_run, search_run.next()));
                if (const auto found = search_run.step(); found && !a.json) {
                    progress.clear();
                    out(std::to_string(found->address) + " " + speed_text(found->baud) +
                        (found->device_name.empty() ? "" : " " + found->device_name));
                    std::fflush(stdout);
                }
            }
        } catch (const meter_search::PortError& e) {
            auto opened = meter_connection::unopened(e.code());
            if (opened == meter_connection::Opened::connected)
                opened = meter_connection::Opened::not_opened;
            throw Failure(meter_connection::one_line(meter_connection::answer_text(opened)) + ": " +
                          s.port);
        }
    }
    // The progress line goes; a search that found nothing says so (standard output is empty).
    progress.clear();
    if (a.json) out_json(search_json(s, search_run));
    if (search_run.found().empty()) note("Приборы не найдены");
    if (interrupted != 0)
        note("поиск прерван после " + std::to_string(search_run.made()) + " из " +
             plural::count(static_cast<std::int64_t>(search_run.total()), plural::of_probes)
                 .toStdString());
    return search_run.found().empty() ? differences : done;
}

}  // namespace cli
