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

}  // namespace

std::string UnifiedDiff(std::string_view before, std::string_view after, const std::string& name) {
    if (before == after) {
        return std::string();
    }
    const std::vector<std::string_view> a = Split(before);
    const std::vector<std::string_view> b = Split(after);
    // Common lines at both ends need no search.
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

    constexpr std::size_t kContext = 3;
    std::string out = "--- " + name + "\n+++ " + name + "\n";
    const auto line = [&out](char mark, std::string_view text) {
        out += mark;
        out += text;
        if (text.empty() || text.back() != '\n') {
            out += "\n\\ No newline at end of file\n";
        }
    };
    std::size_t i = 0;
    std::size_t ai = 0;  // line of `a` at op i
    std::size_t bi = 0;
    while (i < ops.size()) {
        if (ops[i] == Op::Keep) {
            ++i, ++ai, ++bi;
            continue;
        }
        // A hunk: from kContext lines before this change to kContext lines
        // after the last change that follows within 2 * kContext.
        const std::size_t back = std::min({kContext, ai, bi});
        std::size_t end = i;
        std::size_t keeps = 0;
        for (std::size_t j = i; j < ops.size(); ++j) {
            if (ops[j] == Op::Keep) {
                if (++keeps > 2 * kContext) {
                    break;
                }
            } else {
                keeps = 0;
                end = j + 1;
            }
        }
        const std::size_t tail = std::min(kContext, ops.size() - end);
        std::size_t aStart = ai - back;
        std::size_t bStart = bi - back;
        std::size_t aCount = back;
        std::size_t bCount = back;
        for (std::size_t j = i; j < end + tail; ++j) {
            aCount += ops[j] != Op::Add ? 1 : 0;
            bCount += ops[j] != Op::Remove ? 1 : 0;
        }
        out += "@@ -" + Range(aStart, aCount) + " +" + Range(bStart, bCount) + " @@\n";
        for (std::size_t j = 0; j < back; ++j) {
            line(' ', a[aStart + j]);
        }
        for (; i < end + tail; ++i) {
            switch (ops[i]) {
                case Op::Keep:
                    line(' ', a[ai]);
                    ++ai, ++bi;
                    break;
                case Op::Remove:
                    line('-', a[ai]);
                    ++ai;
                    break;
                case Op::Add:
                    line('+', b[bi]);
                    ++bi;
                    break;
            }
        }
    }
    return out;
}

}  // namespace protoreg::tool
