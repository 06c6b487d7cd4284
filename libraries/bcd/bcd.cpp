// Decimal arithmetic on base-10000 words, least significant first. Products
// and quotients are truncated to the sixteen places; nothing rounds.
#include "libraries/bcd/bcd.h"

#include <cstring>

#include "libraries/bcd/bcdwrite.h"

namespace {

// Words of a product below the sixteen places, dropped after multiplying.
constexpr int32_t kProductFractionWords = 2 * BCD_FractionWords;
// A dividend is shifted up by this many words before a long division, and
// the quotient carries this many guard words below the sixteen places.
constexpr int32_t kDividendShift = 8;
constexpr int32_t kGuardWords = 3;
// A divisor this many words longer than the dividend gives a quotient below
// 10^-20, which truncates to zero.
constexpr int32_t kNegligibleQuotient = 6;

void ClearWords(int16_t* words, int32_t n) { memset(words, 0, sizeof(int16_t) * size_t(n)); }

void StripTopZeros(bcd* r) {
    while (r->Length > 0 && r->digits[r->Length - 1] == 0) --r->Length;
    if (r->Length == 0) r->sign = 0;
}

// Moves words n upward down by n and drops the n lowest: a truncating
// division by 10000^n.
void DropLowWords(bcd* r, int32_t n) {
    if (r->Length <= n) {
        BCD_Zero(r);
        return;
    }
    memmove(r->digits, r->digits + n, sizeof(int16_t) * size_t(r->Length - n));
    r->Length -= n;
}

// Subtracts q times b from the Length(b) words at window, taking the last
// carry from the carry word above the window; 0 when that word is too small.
int SubtractMultiple(int16_t* window, const bcd* b, int64_t q, int64_t* carryWord) {
    int64_t carry = 0;
    int32_t borrow = 0;
    for (int32_t j = 0; j < b->Length; ++j) {
        const int64_t x = carry + q * b->digits[j];
        carry = x / BCD_WordBase;
        int32_t word = window[j] - int32_t(x % BCD_WordBase) - borrow;
        borrow = word < 0;
        if (borrow) word += BCD_WordBase;
        window[j] = int16_t(word);
    }
    carry += borrow;
    if (*carryWord < carry) return 0;
    *carryWord -= carry;
    return 1;
}

}  // namespace

void BCD_Zero(bcd* r) {
    r->sign = 0;
    r->Length = 0;
}

int CompareBcd(const bcd* a, const bcd* b) {
    if (a->Length != b->Length) return a->Length > b->Length ? 1 : -1;
    for (int32_t i = a->Length - 1; i >= 0; --i) {
        if (a->digits[i] != b->digits[i]) return a->digits[i] > b->digits[i] ? 1 : -1;
    }
    return 0;
}

int BCD_Compare(const bcd* a, const bcd* b) {
    if (a->sign != b->sign) return a->sign ? -1 : 1;
    const int magnitude = CompareBcd(a, b);
    return a->sign ? -magnitude : magnitude;
}

int CompareBcdToQuadString(const bcd* d, const int16_t* top, int32_t n) {
    const int16_t* dTop = d->digits + d->Length - 1;
    const int32_t common = d->Length < n ? d->Length : n;
    for (int32_t i = 0; i < common; ++i) {
        if (dTop[-i] != top[-i]) return dTop[-i] < top[-i] ? -1 : 1;
    }
    for (int32_t i = common; i < d->Length; ++i) {
        if (dTop[-i] != 0) return 1;
    }
    for (int32_t i = common; i < n; ++i) {
        if (top[-i] != 0) return -1;
    }
    return 0;
}

int AddBcd(int32_t sign, const bcd* a, const bcd* b, bcd* r) {
    const bcd* longer = a->Length >= b->Length ? a : b;
    const bcd* shorter = longer == a ? b : a;
    if (r->MaxLength < longer->Length + 1) return 0;
    int32_t carry = 0;
    int32_t i = 0;
    for (; i < longer->Length; ++i) {
        int32_t sum = longer->digits[i] + carry + (i < shorter->Length ? shorter->digits[i] : 0);
        carry = sum >= BCD_WordBase;
        if (carry) sum -= BCD_WordBase;
        r->digits[i] = int16_t(sum);
    }
    if (carry) r->digits[i++] = 1;
    r->Length = i;
    r->sign = i > 0 ? sign : 0;
    return 1;
}

int SubtractBcd(int32_t sign, const bcd* a, const bcd* b, bcd* r) {
    if (r->MaxLength < a->Length + 1 || r->MaxLength < b->Length + 1) return 0;
    const int order = CompareBcd(a, b);
    if (order == 0) {
        BCD_Zero(r);
        return 1;
    }
    if (order < 0) {
        const bcd* larger = b;
        b = a;
        a = larger;
        sign = !sign;
    }
    int32_t borrow = 0;
    for (int32_t i = 0; i < a->Length; ++i) {
        int32_t word = a->digits[i] - borrow - (i < b->Length ? b->digits[i] : 0);
        borrow = word < 0;
        if (borrow) word += BCD_WordBase;
        r->digits[i] = int16_t(word);
    }
    if (borrow) return 0;
    r->Length = a->Length;
    r->sign = sign;
    StripTopZeros(r);
    return 1;
}

int BCD_Add(const bcd* a, const bcd* b, bcd* r) {
    return a->sign == b->sign ? AddBcd(a->sign, a, b, r) : SubtractBcd(a->sign, a, b, r);
}

int BCD_Subtract(const bcd* a, const bcd* b, bcd* r) {
    return a->sign == b->sign ? SubtractBcd(a->sign, a, b, r) : AddBcd(a->sign, a, b, r);
}

int BCD_Multiply(const bcd* a, const bcd* b, bcd* r) {
    if (a->Length == 0 || b->Length == 0) {
        BCD_Zero(r);
        return 1;
    }
    const int32_t room = a->Length + b->Length + 2;
    if (r->MaxLength < room) return 0;
    ClearWords(r->digits, room);
    const bcd* multiplier = a->Length <= b->Length ? a : b;
    const bcd* other = multiplier == a ? b : a;
    int16_t* out = r->digits;
    for (int32_t i = 0; i < multiplier->Length; ++i) {
        const int32_t m = multiplier->digits[i];
        if (m == 0) continue;
        int32_t carry = 0;
        for (int32_t j = 0; j < other->Length; ++j) {
            const int32_t t = carry + out[i + j] + m * other->digits[j];
            out[i + j] = int16_t(t % BCD_WordBase);
            carry = t / BCD_WordBase;
        }
        if (carry >= BCD_WordBase) return 0;
        // The carry lands above this row; a sum of 10000 or more ripples on
        // through words of 9999.
        for (int32_t k = i + other->Length; carry != 0; ++k) {
            if (k >= room) return 0;
            const int32_t sum = out[k] + carry;
            carry = sum >= BCD_WordBase;
            out[k] = int16_t(carry ? sum - BCD_WordBase : sum);
        }
    }
    int32_t length = a->Length + b->Length;
    if (out[length - 1] == 0) --length;
    if (out[length - 1] == 0) return 0;
    r->Length = length;
    r->sign = a->sign != b->sign;
    DropLowWords(r, kProductFractionWords - BCD_FractionWords);
    return 1;
}

int DivideBcdByQuad(const bcd* a, int32_t d, bcd* r) {
    if (d <= 0 || d >= BCD_WordBase) return 0;
    int32_t remainder = 0;
    int32_t next = a->Length - 1;  // the next word of a to bring down
    for (int32_t p = r->Length - 1; p >= 0; --p) {
        int32_t t = remainder * BCD_WordBase;
        if (next >= 0 && a->Length - next <= r->Length) t += a->digits[next--];
        const int32_t q = t / d;
        if (q < 0 || q >= BCD_WordBase) return 0;
        remainder = t - q * d;
        r->digits[p] = int16_t(q);
    }
    return 1;
}

// Schoolbook division in base 10000: one quotient word per step, from the
// top of r down, while a window of Length(b) words moves down the remainder
// in work. Each quotient word is first estimated from the two top words of
// the window (and the carry word above it) against b's two top words plus
// one, which never overestimates; the estimate is then raised while b still
// fits into the remainder.
int DivideBcdByBcd(bcd* work, const bcd* b, bcd* r) {
    const int32_t lb = b->Length;
    if (lb < 2) return 0;
    int16_t* w = work->digits;
    const int64_t D = int64_t(b->digits[lb - 1]) * BCD_WordBase + b->digits[lb - 2];
    int32_t top = work->Length - 1;  // the window's top word
    int64_t k = 0;  // the carry word just above the window
    for (int32_t p = r->Length - 1; p >= 0; --p, --top) {
        if (top < lb) return 0;
        const int64_t T = int64_t(w[top]) * BCD_WordBase + w[top - 1];
        int64_t q;
        if (k == 0) {
            if (T > D) {
                q = T / (D + 1);
            } else if (T == D) {
                q = CompareBcdToQuadString(b, w + top, top + 1) < 1 ? 1 : 0;
            } else {
                q = 0;
            }
        } else if (k < 10) {
            q = (k * 100000000 + T) / (D + 1);
        } else if (k < 100) {
            q = (k * 10000000 + T / 10) / (D / 10 + 1);
        } else if (k < 1000) {
            q = (k * 1000000 + T / 100) / (D / 100 + 1);
        } else {
            q = (k * 100000 + T / 1000) / (D / 1000 + 1);
        }
        if (q < 0 || q >= BCD_WordBase) return 0;
        int16_t* window = w + top - lb + 1;
        if (q > 0 && !SubtractMultiple(window, b, q, &k)) return 0;
        while (k != 0 || CompareBcdToQuadString(b, w + top, top + 1) < 1) {
            if (!SubtractMultiple(window, b, 1, &k)) return 0;
            if (++q >= BCD_WordBase) return 0;
        }
        r->digits[p] = int16_t(q);
        k = w[top];
        w[top] = 0;
    }
    return 1;
}

int BCD_Divide(const bcd* a, const bcd* b, bcd* work, bcd* r) {
    if (b->Length == 0) return 0;
    if (a->Length == 0 || b->Length >= a->Length + kNegligibleQuotient) {
        BCD_Zero(r);
        return 1;
    }
    const int32_t length = a->Length - b->Length + kDividendShift;
    if (r->MaxLength < length) return 0;
    r->sign = a->sign != b->sign;
    r->Length = length;
    bool singleWord = true;
    for (int32_t i = 0; i < b->Length - 1 && singleWord; ++i) singleWord = b->digits[i] == 0;
    if (singleWord) {
        if (!DivideBcdByQuad(a, b->digits[b->Length - 1], r)) return 0;
    } else {
        if (work->MaxLength < a->Length + kDividendShift) return 0;
        ClearWords(work->digits, kDividendShift);
        memcpy(work->digits + kDividendShift, a->digits, sizeof(int16_t) * size_t(a->Length));
        work->Length = a->Length + kDividendShift;
        work->sign = 0;
        if (!DivideBcdByBcd(work, b, r)) return 0;
    }
    DropLowWords(r, kGuardWords);
    StripTopZeros(r);
    return 1;
}

int BCD_IsCorrupted(const bcd* v) {
    if (v->Length < 0 || v->Length > v->MaxLength) return 1;
    if (v->sign != 0 && v->sign != 1) return 1;
    if (v->Length == 0) return v->sign != 0;
    if (v->digits[v->Length - 1] == 0) return 1;
    for (int32_t i = 0; i < v->Length; ++i) {
        if (v->digits[i] < 0 || v->digits[i] >= BCD_WordBase) return 1;
    }
    return 0;
}

void BCD_Print(FILE* stream, const char* label, const bcd* v) {
    Writer w;
    WriterToFileInitialize(&w, stream);
    WriterWrite_C_String(&w, label);
    WriterWriteInt(&w, " [%d] = ", v->Length);
    WriteBcdWords(&w, v, BCD_FractionWords + 1, true);
    WriterWrite_C_String(&w, "\n");
}
