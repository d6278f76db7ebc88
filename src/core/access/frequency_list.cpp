#include "frequency_list.h"

namespace frequency {

QString option_text(int i) {
    // In kHz the frequency is 10000 / (50 − i); rounding half up in whole numbers keeps
    // 312.5 from becoming 312 as binary floating point would.
    const int period = 50 - i;  // tenths of a microsecond
    const int khz = (20000 + period) / (2 * period);
    return QStringLiteral("%1.%2 МГц").arg(khz / 1000).arg(khz % 1000, 3, 10, QLatin1Char('0'));
}

const option_list::OptionList& frequency_list() {
    static const option_list::OptionList list = [] {
        QStringList texts;
        for (int i = 0; i < option_count; ++i) texts.push_back(option_text(i));
        return option_list::OptionList(texts);
    }();
    return list;
}

}  // namespace frequency
