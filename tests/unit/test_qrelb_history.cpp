// The pages "b" goes back through.
#include "history.h"

#include <gtest/gtest.h>

#include <string>

TEST(QrelbHistory, KeepsTheNewestPagesAndTheRowsTheyWereLeftAt) {
    history_push(nullptr); // the welcome page
    EXPECT_EQ(history_size(), 1);
    EXPECT_EQ(history_url(0), nullptr);
    history_set_start(7);
    history_push("http://127.0.0.1/a");
    EXPECT_EQ(history_start(0), 7);
    EXPECT_EQ(history_start(1), 0);
    EXPECT_STREQ(history_url(1), "http://127.0.0.1/a");
    history_pop();
    EXPECT_EQ(history_size(), 1);

    for (int i = 0; i < HISTORY_MAX + 5; ++i) history_push(("http://127.0.0.1/" + std::to_string(i)).c_str());
    EXPECT_EQ(history_size(), HISTORY_MAX); // the oldest, the welcome page first, dropped
    EXPECT_STREQ(history_url(0), "http://127.0.0.1/5");
    EXPECT_STREQ(history_url(HISTORY_MAX - 1), ("http://127.0.0.1/" + std::to_string(HISTORY_MAX + 4)).c_str());
    while (history_size() > 0) history_pop();
}
