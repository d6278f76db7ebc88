// Text values: the reactions of a write, the echo rule of two values that write each other,
// reactions that end with their context, and reads from another thread.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "text_value.h"

using text_value::TextValue;

namespace {
TEST(TextValue, EveryWriteRunsTheReactionsInOrderAlsoWhenTheTextStays) {
    TextValue v(QStringLiteral("a"));
    std::vector<QString> seen;
    v.react([&] { seen.push_back("1:" + v.text()); });
    v.react([&] { seen.push_back("2:" + v.text()); });
    v.set(QStringLiteral("b"));
    v.set(QStringLiteral("b"));
    EXPECT_EQ(seen, (std::vector<QString>{"1:b", "2:b", "1:b", "2:b"}));
}

// Two values whose reactions write each other, as the two connection buttons do.
TEST(TextValue, EchoRuleSettlesTwoValuesThatWriteEachOtherAfterOneRound) {
    TextValue a, b;
    std::vector<QString> runs;
    a.react([&] {
        runs.push_back("a=" + a.text());
        b.set(a.text());
    });
    b.react([&] {
        runs.push_back("b=" + b.text());
        a.set(b.text() + "!");  // the echo changes a's text but runs none of a's reactions
    });
    a.set(QStringLiteral("x"));
    EXPECT_EQ(runs, (std::vector<QString>{"a=x", "b=x"}));
    EXPECT_EQ(a.text(), "x!");
    EXPECT_EQ(b.text(), "x");

    // Outside the reaction a write runs it again, with an unchanged text too.
    runs.clear();
    b.set(QStringLiteral("x"));
    EXPECT_EQ(runs, (std::vector<QString>{"b=x", "a=x!"}));
}

TEST(TextValue, ReactionWithAContextEndsWithTheContextAndAThrowingReactionEndsTheEcho) {
    TextValue v;
    int runs = 0;
    auto* panel = new QObject;
    v.react(panel, [&] { ++runs; });
    v.set(QStringLiteral("1"));
    delete panel;
    v.set(QStringLiteral("2"));
    EXPECT_EQ(runs, 1);

    TextValue w;
    int w_runs = 0;
    w.react([&] {
        if (++w_runs == 1) throw std::runtime_error("handler failed");
    });
    EXPECT_THROW(w.set(QStringLiteral("x")), std::runtime_error);
    EXPECT_FALSE(w.reacting());
    w.set(QStringLiteral("y"));
    EXPECT_EQ(w_runs, 2);
}

// A worker may read a value while the GUI thread writes it (run under ThreadSanitizer).
TEST(TextValue, ReadingFromAnotherThreadSeesWholeTexts) {
    TextValue v(QStringLiteral("period 1000"));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const QString t = v.text();
            if (t != "period 1000" && t != "period 20") ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) v.set(i % 2 ? QStringLiteral("period 20") : "period 1000");
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
