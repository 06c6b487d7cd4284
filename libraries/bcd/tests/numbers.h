// Numbers for the unit tests: made from text through the stand-in host,
// written back as text, and released when they go out of scope.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libraries/bcd/bcd.h"
#include "libraries/bcd/bcdwrite.h"
#include "libraries/bcd/bcdzq.h"
#include "libraries/bcd/tests/fake_host.h"

namespace bcdtest {

// A value the test made; released at the end of its scope.
class Number {
  public:
    Number() = default;
    explicit Number(bcd* v) : v_(v) {}
    Number(Number&& other) noexcept : v_(std::exchange(other.v_, nullptr)) {}
    Number& operator=(Number&& other) noexcept {
        std::swap(v_, other.v_);
        return *this;
    }
    ~Number() { ReleaseBcd(&v_); }
    bcd* get() const { return v_; }
    bcd* operator->() const { return v_; }
    bcd** out() { return &v_; }

  private:
    bcd* v_ = nullptr;
};

// The number a text gives; null when the text throws.
inline Number Parse(Host& host, const std::string& text) {
    Number n;
    NewBcdFromText(host.Call(), text.c_str(), int32_t(text.size()), n.out());
    return n;
}

// An empty result record of the given capacity.
inline Number Empty(Host& host, int32_t capacity) {
    Number n;
    NewBcd(host.Call(), capacity, n.out());
    return n;
}

inline std::string Text(const bcd* v) {
    std::vector<char> buffer(size_t(v->Length) * 4 + 16);
    Writer w;
    WriterToBufferInitialize(&w, buffer.data(), int32_t(buffer.size()));
    WriteBcd(&w, v);
    return buffer.data();
}

}  // namespace bcdtest
