// Exact decimal numbers with sixteen decimal places: the number record and its
// arithmetic. Every operation writes into a result record the caller made with
// enough capacity; all arithmetic truncates toward zero.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zqxf.h"

// A value is the sum of digits[i] * 10000^(i - 4): the lowest four words hold
// the sixteen decimal places, word 4 upward the integer part. A sound value
// has every word in 0..9999, a non-zero top word and Length <= MaxLength;
// zero has Length 0 and sign 0. The record is one allocation holding the
// fields and MaxLength digit words.
struct bcd {
    ZQ_ZqxHeader_t header;
    int32_t RefCount;
    int32_t sign;  // 1 negative, 0 otherwise
    int32_t MaxLength;
    int32_t Length;
    int16_t digits[];
};

constexpr int32_t BCD_WordBase = 10000;
constexpr int32_t BCD_FractionWords = 4;
constexpr int32_t BCD_FractionPlaces = 16;

// The operations below answer 1 when done and 0 when they cannot be done (no
// room in the result, or an impossible intermediate state): the caller then
// discards the result and reports a corrupted value.
void BCD_Zero(bcd* r);
int BCD_Add(const bcd* a, const bcd* b, bcd* r);
int BCD_Subtract(const bcd* a, const bcd* b, bcd* r);
// r needs Length(a) + Length(b) + 2 words.
int BCD_Multiply(const bcd* a, const bcd* b, bcd* r);
// b must not be zero; r needs Length(a) - Length(b) + 8 words and the scratch
// record work Length(a) + 8.
int BCD_Divide(const bcd* a, const bcd* b, bcd* work, bcd* r);
// -1, 0 or 1 for a < b, a = b, a > b.
int BCD_Compare(const bcd* a, const bcd* b);

// Magnitude helpers under the operations above.
int CompareBcd(const bcd* a, const bcd* b);
int CompareBcdToQuadString(const bcd* d, const int16_t* top, int32_t n);
int AddBcd(int32_t sign, const bcd* a, const bcd* b, bcd* r);
int SubtractBcd(int32_t sign, const bcd* a, const bcd* b, bcd* r);
int DivideBcdByQuad(const bcd* a, int32_t d, bcd* r);
int DivideBcdByBcd(bcd* work, const bcd* b, bcd* r);

// 1 when the record breaks an invariant of a sound value.
int BCD_IsCorrupted(const bcd* v);
// Debugging print: "label [Length] = -1_0000.5000_0000_0000_0000" and a line end.
void BCD_Print(FILE* stream, const char* label, const bcd* v);
