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
    EXPECT_STREQ(history_url(HISTORY_MAX - 1),
                 ("http://127.0.0.1/" + std::to_string(HISTORY_MAX + 4)).c_str());
    while (history_size() > 0) history_pop();
}

namespace {
page page_of(size_t bytes, const char* url) {
    page p;
    std::string body(bytes, 'x');
    p.databuf.assign(body.data(), body.size());
    p.ctype = "text/plain";
    p.url = url;
    return p;
}
} // namespace

TEST(QrelbHistory, KeepsPagesWithinTheBoundTheOldestDroppedFirst) {
    const size_t third = HISTORY_BYTES_MAX / 3 - 100; // three fit, with their types and URLs
    history_push(nullptr);
    history_keep_page(page_of(10, "welcome")); // the welcome page is built in: not kept
    EXPECT_EQ(history_kept_bytes(), 0u);
    const char* urls[] = {"http://127.0.0.1/a", "http://127.0.0.1/b", "http://127.0.0.1/c",
                          "http://127.0.0.1/d"};
    for (const char* u : urls) {
        history_push(u);
        history_keep_page(page_of(third, u)); // as the next fetch leaves it
    }
    history_push("http://127.0.0.1/e"); // the page shown
    EXPECT_LE(history_kept_bytes(), HISTORY_BYTES_MAX);
    page got;
    EXPECT_FALSE(history_take_page(1, got)); // /a gave way to /d
    for (int i = 2; i <= 4; ++i) {
        ASSERT_TRUE(history_take_page(i, got)) << i;
        EXPECT_EQ(got.url, urls[i - 1]);
        EXPECT_EQ(got.databuf.size(), third);
        EXPECT_FALSE(history_take_page(i, got)); // handed over once
    }
    EXPECT_EQ(history_kept_bytes(), 0u);
    // A page larger than the bound alone is not kept; keeping again replaces.
    history_keep_page(page_of(HISTORY_BYTES_MAX + 1, "big"));
    EXPECT_EQ(history_kept_bytes(), 0u);
    history_keep_page(page_of(5, "small"));
    history_keep_page(page_of(7, "smaller"));
    EXPECT_EQ(history_kept_bytes(), 7u + 10 + 7);
    while (history_size() > 0) history_pop();
    EXPECT_EQ(history_kept_bytes(), 0u);
}
