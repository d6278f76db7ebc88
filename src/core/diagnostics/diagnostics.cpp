#include "diagnostics.h"

#include <stdexcept>

namespace diagnostics {

QString state_text(State state) {
    switch (state) {
        case State::normal:
            return QStringLiteral("Норма");
        case State::maintenance:
            return QStringLiteral("Требуется обслуживание");
        case State::out_of_spec:
            return QStringLiteral("Вне спецификации");
        case State::function_check:
            return QStringLiteral("Проверка функции");
        case State::failure:
            return QStringLiteral("Отказ");
    }
    return {};
}

QString state_letter(State state) {
    switch (state) {
        case State::normal:
            return {};
        case State::maintenance:
            return QStringLiteral("M");
        case State::out_of_spec:
            return QStringLiteral("S");
        case State::function_check:
            return QStringLiteral("C");
        case State::failure:
            return QStringLiteral("F");
    }
    return {};
}

int severity(State state) {
    return static_cast<int>(state);
}

State worse(State a, State b) {
    return severity(a) >= severity(b) ? a : b;
}

// The reads and checks below are filled in by the diagnostics work under way; until then a
// round is empty and a window judges as normal with no rows.
Round read_round(const meter_shape::Shape&) {
    return {};
}

Verdict judge(const std::vector<Round>&, const Limits&) {
    return {};
}

std::vector<ZeroRow> zero_check(const std::vector<Round>&, const Limits&) {
    return {};
}

Reference reference_of(const Verdict& verdict, const meter_config::Identity& identity) {
    return {identity, {}, verdict.rows};
}

std::string reference_text(const Reference&) {
    return "{}\n";
}

Reference load_reference(const std::string& path) {
    throw std::runtime_error(path + ": эталон не читается");
}

Compared compare(Verdict&, const Reference&, const meter_config::Identity&, const Limits&) {
    return {};
}

}  // namespace diagnostics
