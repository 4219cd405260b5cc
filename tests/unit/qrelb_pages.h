// The browser's rooms without a terminal: a page put in the page store and
// laid out at a width, its rows read back.
#pragma once

#include "html_render.h"
#include "layout.h"
#include "page.h"

#include <string>
#include <vector>

inline void lay_page(const std::string& body, int width, int step, const char* type = "text/html",
                     const char* url = "http://127.0.0.1/dir/page") {
    page_begin(url);
    page_append(body.data(), body.size());
    page_set_ctype(type);
    page_commit();
    layout_set_window(width, step);
    anchors_clear();
    if (page_now().is_html()) {
        layout_html();
    } else {
        layout_raw_begin();
        layout_raw_until(ROWS_MAX);
    }
}

// Every row laid out, each with its line break.
inline std::vector<std::string> laid_rows() {
    std::vector<std::string> rows;
    for (int r = 0; r < layout_rows(); ++r)
        rows.emplace_back(layout_bytes() + layout_row_at(r), layout_row_at(r + 1) - layout_row_at(r));
    return rows;
}
