// bcd-calc: runs one operation of the library's external functions per input
// line and prints its answer, for comparing the library with another
// implementation of decimal arithmetic.
//
//   add A B | sub A B | mul A B | div A B   the result as text
//   cmp A B                                 -1, 0 or 1
//   trunc A [BASE]                          A truncated to a multiple of BASE
//   parse T                                 T read as a number, written back
//   int N                                   the counter N as a number
//
// Operands are number texts. An operation that throws prints "error" and the
// identity of the first throw.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "libraries/bcd/bcdzq.h"
#include "libraries/bcd/tests/fake_host.h"

namespace {

using bcdtest::Host;
using bcdtest::Kind;

struct Failed {
    std::string identity;
};

ZQ_ZqxHeader_t* Result(Host& host) {
    if (!host.throws.empty()) throw Failed{host.throws.front().identity};
    return host.TakeResult();
}

ZQ_ZqxHeader_t* FromText(Host& host, const std::string& text) {
    host.Reset(Kind::Opaque);
    host.AddStream(text);
    ZQBCD_StreamToBcd(host.Call());
    return Result(host);
}

std::string ToText(Host& host, ZQ_ZqxHeader_t* value) {
    host.Reset(Kind::Stream);
    host.AddBcd(value);
    ZQBCD_BcdToStream(host.Call());
    if (!host.throws.empty()) throw Failed{host.throws.front().identity};
    return host.streamResult;
}

// Runs one line's operation; the values it makes are released whatever
// happens.
std::string Run(Host& host, const std::vector<std::string>& words) {
    std::vector<ZQ_ZqxHeader_t*> values;
    auto keep = [&](ZQ_ZqxHeader_t* v) {
        values.push_back(v);
        return v;
    };
    std::string answer;
    try {
        const std::string& op = words.at(0);
        if (op == "parse") {
            answer = ToText(host, keep(FromText(host, words.at(1))));
        } else if (op == "int") {
            host.Reset(Kind::Opaque);
            host.AddCounter(int32_t(std::stol(words.at(1))));
            ZQBCD_CounterToBcd(host.Call());
            answer = ToText(host, keep(Result(host)));
        } else {
            ZQ_ZqxHeader_t* a = keep(FromText(host, words.at(1)));
            ZQ_ZqxHeader_t* b = words.size() > 2 ? keep(FromText(host, words[2])) : nullptr;
            void (*function)(ZQXF_ExternalFunction_type*) = nullptr;
            if (op == "add") function = ZQBCD_Add;
            if (op == "sub") function = ZQBCD_Subtract;
            if (op == "mul") function = ZQBCD_Multiply;
            if (op == "div") function = ZQBCD_Divide;
            if (op == "trunc") function = ZQBCD_Truncate;
            if (op == "cmp") function = ZQBCD_Compare;
            if (function == nullptr) return "unknown operation " + op;
            host.Reset(op == "cmp" ? Kind::Counter : Kind::Opaque);
            host.AddBcd(a);
            host.AddOptionalBcd(b);
            function(host.Call());
            if (op == "cmp") {
                if (!host.throws.empty()) throw Failed{host.throws.front().identity};
                answer = std::to_string(host.counterResult);
            } else {
                answer = ToText(host, keep(Result(host)));
            }
        }
    } catch (const Failed& failed) {
        answer = "error " + failed.identity;
    } catch (const std::exception&) {
        answer = "bad line";
    }
    for (ZQ_ZqxHeader_t* v : values) bcdtest::Release(host, v);
    return answer;
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    Host host;
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.empty()) continue;
        out += Run(host, words);
        out += '\n';
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
