// A wire that plays the fuzzer's bytes as the server's side, cut into reads
// of a size taken from the input, so the reply reader meets every split.
#pragma once

#include "conversation.h"

#include <algorithm>
#include <cstdint>
#include <string>

class FuzzWire : public qrel::Wire {
public:
    FuzzWire(const uint8_t* data, size_t size) {
        piece_ = size ? (data[0] % 31) + 1 : 1;
        if (size) ++data, --size;
        in_.assign(reinterpret_cast<const char*>(data), size);
    }
    ssize_t read(char* buf, size_t n, int) override {
        if (pos_ >= in_.size()) return 0;
        size_t k = std::min({n, piece_, in_.size() - pos_});
        in_.copy(buf, k, pos_);
        pos_ += k;
        return static_cast<ssize_t>(k);
    }
    bool write(const char*, size_t, int) override { return true; }
    std::unique_ptr<qrel::Wire> open_data(int, int) override {
        // A data connection carries the rest of the server's bytes.
        auto w = std::make_unique<FuzzWire>(nullptr, 0);
        w->in_ = in_.substr(std::min(pos_, in_.size()), 64);
        return w;
    }

private:
    std::string in_;
    size_t pos_ = 0;
    size_t piece_ = 1;
};
