#include "Diff.h"

#include <algorithm>
#include <vector>

namespace protoreg::tool {

namespace {

// The lines of `text`, each with its LF; a last line without one stays
// without, so that it differs from the same text with a break.
std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

enum class Op { Keep, Remove, Add };

// The shortest edit script from a[0, n) to b[0, m) (Myers' greedy
// algorithm), as Keep/Remove/Add steps.
std::vector<Op> Script(const std::string_view* a, long n, const std::string_view* b, long m) {
    const long max = n + m;
    std::vector<std::vector<long>> trace;
    std::vector<long> v(static_cast<std::size_t>(2 * max + 3), 0);
    const auto at = [max](long k) { return static_cast<std::size_t>(k + max + 1); };
    long found = -1;
    for (long d = 0; d <= max && found < 0; ++d) {
        for (long k = -d; k <= d; k += 2) {
            long x = (k == -d || (k != d && v[at(k - 1)] < v[at(k + 1)])) ? v[at(k + 1)]
                                                                          : v[at(k - 1)] + 1;
            long y = x - k;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[at(k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        trace.push_back(v);
    }
    std::vector<Op> ops;
    long x = n;
    long y = m;
    for (long d = found; d > 0; --d) {
        const std::vector<long>& previous = trace[static_cast<std::size_t>(d - 1)];
        const long k = x - y;
        const bool down = k == -d || (k != d && previous[at(k - 1)] < previous[at(k + 1)]);
        const long prevK = down ? k + 1 : k - 1;
        const long prevX = previous[at(prevK)];
        const long prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            ops.push_back(Op::Keep);
            --x;
            --y;
        }
        ops.push_back(down ? Op::Add : Op::Remove);
        x = prevX;
        y = prevY;
    }
    while (x > 0 && y > 0) {
        ops.push_back(Op::Keep);
        --x;
        --y;
    }
    std::reverse(ops.begin(), ops.end());
    return ops;
}

std::string Range(std::size_t start, std::size_t count) {
    // Unified diffs number lines from 1; an empty range names the line before.
    const std::size_t first = count == 0 ? start : start + 1;
    return count == 1 ? std::to_string(first) : std::to_string(first) + "," + std::to_string(count);
}

using Lines = std::vector<std::string_view>;

// The edit script from `a` to `b`: the common lines at both ends kept, the
// shortest script between them.
std::vector<Op> EditScript(const Lines& a, const Lines& b) {
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    std::vector<Op> ops(prefix, Op::Keep);
    const std::vector<Op> middle =
        Script(a.data() + prefix, static_cast<long>(a.size() - prefix - suffix), b.data() + prefix,
               static_cast<long>(b.size() - prefix - suffix));
    ops.insert(ops.end(), middle.begin(), middle.end());
    ops.insert(ops.end(), suffix, Op::Keep);
    return ops;
}

// Where a diff stands: the step of the script, and the lines of either text.
struct Cursor {
    std::size_t op = 0;
    std::size_t a = 0;
    std::size_t b = 0;
};

void WriteLine(std::string& out, char mark, std::string_view text) {
    out += mark;
    out += text;
    if (text.empty() || text.back() != '\n') {
        out += "\n\\ No newline at end of file\n";
    }
}

// Writes the hunk of the change at `at`: from kContext lines before it to
// kContext lines after the last change that follows within 2 * kContext;
// moves `at` past it.
void WriteHunk(const std::vector<Op>& ops, const Lines& a, const Lines& b, Cursor& at,
               std::string& out) {
    constexpr std::size_t kContext = 3;
    const std::size_t back = std::min({kContext, at.a, at.b});
    std::size_t end = at.op;
    std::size_t keeps = 0;
    for (std::size_t j = at.op; j < ops.size() && keeps <= 2 * kContext; ++j) {
        keeps = ops[j] == Op::Keep ? keeps + 1 : 0;
        end = ops[j] == Op::Keep ? end : j + 1;
    }
    const std::size_t stop = end + std::min(kContext, ops.size() - end);
    std::size_t aCount = back;
    std::size_t bCount = back;
    for (std::size_t j = at.op; j < stop; ++j) {
        aCount += ops[j] != Op::Add ? 1 : 0;
        bCount += ops[j] != Op::Remove ? 1 : 0;
    }
    out += "@@ -" + Range(at.a - back, aCount) + " +" + Range(at.b - back, bCount) + " @@\n";
    for (std::size_t j = back; j > 0; --j) {
        WriteLine(out, ' ', a[at.a - j]);
    }
    for (; at.op < stop; ++at.op) {
        switch (ops[at.op]) {
            case Op::Keep:
                WriteLine(out, ' ', a[at.a++]);
                ++at.b;
                break;
            case Op::Remove:
                WriteLine(out, '-', a[at.a++]);
                break;
            case Op::Add:
                WriteLine(out, '+', b[at.b++]);
                break;
        }
    }
}

}  // namespace

std::string UnifiedDiff(std::string_view before, std::string_view after, const std::string& name) {
    if (before == after) {
        return std::string();
    }
    const Lines a = Split(before);
    const Lines b = Split(after);
    const std::vector<Op> ops = EditScript(a, b);
    std::string out = "--- " + name + "\n+++ " + name + "\n";
    Cursor at;
    while (at.op < ops.size()) {
        if (ops[at.op] == Op::Keep) {
            ++at.op, ++at.a, ++at.b;
        } else {
            WriteHunk(ops, a, b, at, out);
        }
    }
    return out;
}

}  // namespace protoreg::tool
