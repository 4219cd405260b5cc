// A growable block of bytes that grows in place where it can: realloc, which
// moves a large block's pages rather than copy them, where std::string would
// copy the whole block at every doubling. Every allocation is checked: a
// growth that fails throws std::bad_alloc and leaves the bytes as they were.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

class byte_buffer {
public:
    byte_buffer() = default;
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;
    byte_buffer(byte_buffer&& o) noexcept { swap(o); }
    byte_buffer& operator=(byte_buffer&& o) noexcept {
        byte_buffer gone(std::move(o));
        swap(gone);
        return *this;
    }
    ~byte_buffer() { std::free(bytes); }

    const char* data() const { return bytes ? bytes : ""; }
    char* data() { return bytes; }
    size_t size() const { return len; }
    bool empty() const { return len == 0; }
    char back() const { return bytes[len - 1]; }

    void clear() { len = 0; }
    // Gives the memory back too.
    void release() {
        std::free(bytes);
        bytes = nullptr;
        len = cap = 0;
    }
    void pop_back() { --len; }
    void truncate(size_t n) {
        if (n < len) len = n;
    }
    // The block cut to the bytes it holds (a page kept for long need not keep
    // its growing room); where memory is short, it stays as it was.
    void shrink_to_fit() {
        if (len == cap) return;
        if (len == 0) {
            release();
            return;
        }
        // A block of its own, not one cut in place: the whole old block goes
        // back to the heap for the next page, instead of a hole beside this one.
        char* cut = (char*)std::malloc(len);
        if (cut == nullptr) return;
        std::memcpy(cut, bytes, len);
        std::free(bytes);
        bytes = cut;
        cap = len;
    }
    // Room for n bytes in all, allocated afresh when the block holds nothing.
    void reserve(size_t n) {
        if (n <= cap) return;
        if (len == 0) {
            char* fresh = (char*)std::malloc(n);
            if (fresh == nullptr) throw std::bad_alloc();
            std::free(bytes);
            bytes = fresh;
            cap = n;
            return;
        }
        grow_to(n);
    }
    // Room for n more bytes written at the returned end, then counted by grew().
    char* space(size_t n) {
        room(n);
        return bytes + len;
    }
    void grew(size_t n) { len += n; }
    void append(const char* p, size_t n) {
        if (n == 0) return;
        room(n);
        std::memcpy(bytes + len, p, n);
        len += n;
    }
    void assign(const char* p, size_t n) {
        clear();
        append(p, n);
    }
    // The `old` bytes at `at` replaced by the n bytes at p.
    void replace(size_t at, size_t old, const char* p, size_t n) {
        if (n > old) room(n - old);
        std::memmove(bytes + at + n, bytes + at + old, len - at - old);
        std::memcpy(bytes + at, p, n);
        len = len - old + n;
    }
    void insert(size_t at, const char* p, size_t n) {
        room(n);
        std::memmove(bytes + at + n, bytes + at, len - at);
        std::memcpy(bytes + at, p, n);
        len += n;
    }
    void insert_byte(size_t at, char c) {
        room(1);
        std::memmove(bytes + at + 1, bytes + at, len - at);
        bytes[at] = c;
        ++len;
    }

private:
    static const size_t FIRST_BLOCK = 64 * 1024;

    void room(size_t n) {
        if (n > cap - len) grow_to(len + n);
    }
    void grow_to(size_t need) {
        size_t c = cap ? cap : FIRST_BLOCK;
        while (c < need) c += c / 2 + 1;
        char* grown = (char*)std::realloc(bytes, c);
        if (grown == nullptr) throw std::bad_alloc();
        bytes = grown;
        cap = c;
    }
    void swap(byte_buffer& o) noexcept {
        std::swap(bytes, o.bytes);
        std::swap(len, o.len);
        std::swap(cap, o.cap);
    }

    char* bytes = nullptr;
    size_t len = 0;
    size_t cap = 0;
};
