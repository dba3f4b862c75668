// Internal: text copied into fixed fields and new buffers.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// Copies `length` bytes of `text` into a field of `size` (> 0) bytes, cut to
// fit and terminated.
inline void copyText(char* field, size_t size, const char* text, size_t length) {
    const size_t n = length < size - 1 ? length : size - 1;
    memcpy(field, text, n);
    field[n] = '\0';
}

// A zero-terminated text into a fixed field, cut to fit and terminated.
template <size_t N>
void copyText(char (&field)[N], const char* text) {
    copyText(field, N, text, strlen(text));
}

// A string into a fixed field, cut to fit and terminated.
template <size_t N>
void copyText(char (&field)[N], const std::string& text) {
    copyText(field, N, text.data(), text.size());
}

// A new zero-terminated copy of the text (delete[]).
inline char* newTextCopy(const std::string& text) {
    char* copy = new char[text.size() + 1];
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}
