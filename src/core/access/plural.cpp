/*
 * The last two digits of a number, then its last one, choose the noun's form.
 */
#include "plural.h"

namespace plural {

QString word(std::int64_t n, const Forms& forms) {
    const std::int64_t a = n < 0 ? -n : n;
    const std::int64_t last2 = a % 100;
    const std::int64_t last = a % 10;
    // Tested first, since 112 ends in 2 yet takes many, unlike 122.
    if (last2 >= 11 && last2 <= 14) return QString::fromUtf8(forms.many);
    if (last == 1) return QString::fromUtf8(forms.one);
    if (last >= 2 && last <= 4) return QString::fromUtf8(forms.few);
    return QString::fromUtf8(forms.many);
}

QString count(std::int64_t n, const Forms& forms) {
    return QString::number(n) + u' ' + word(n, forms);
}

}  // namespace plural
