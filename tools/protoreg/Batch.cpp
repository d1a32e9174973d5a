#include "Batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "Json.h"
#include "Progress.h"
#include "System.h"

namespace protoreg::tool {

namespace {

// Runs `task` on one file; a failure becomes the file's report.
void RunOne(const Invocation& call, const FileTask& task, const std::string& path,
            FileReport& report) {
    SetMessageBuffer(&report.err);
    Failure failure{kSuccess, "", "", nullptr};
    try {
        task(path, report);
    } catch (const Failure& thrown) {
        failure = thrown;
    } catch (const std::bad_alloc&) {
        failure = Failure{kFileError, "out-of-memory", Shown(path) + ": out of memory", nullptr};
    } catch (const std::exception& error) {
        failure = Failure{kFileError, "internal", Shown(path) + ": " + error.what(), nullptr};
    }
    SetMessageBuffer(nullptr);
    if (failure.status != kSuccess) {
        report.status = failure.status;
        report.changed = false;
        report.err += FailureText(failure, !call.many);
        report.out = call.Has(kJson) ? FailureJson(path, failure) : std::string();
    }
}

// The counts of the summary line.
struct Tally {
    std::size_t done = 0;
    std::size_t changed = 0;
    std::size_t negative = 0;  // status 1: not known (check), findings (lint)
    std::size_t failed = 0;

    void Add(const FileReport& report) {
        if (report.status >= kUsage) {
            ++failed;
            return;
        }
        ++done;
        changed += report.changed ? 1 : 0;
        negative += report.status == kNegative ? 1 : 0;
    }

    std::string Summary(const Invocation& call, std::size_t total) const {
        std::string text = "protoreg: " + std::to_string(total) +
                           (total == 1 ? " file: " : " files: ") + std::to_string(done) + " done";
        const std::size_t positive = done - negative;
        switch (call.command->kind) {
            case CommandKind::Edit:
                text += " (" + std::to_string(changed) +
                        (call.Has(kDryRun) ? " to change, " : " changed, ") +
                        std::to_string(done - changed) + " unchanged)";
                break;
            case CommandKind::Check:
                text += " (" + std::to_string(positive) + " known, " + std::to_string(negative) +
                        " not known)";
                break;
            case CommandKind::Lint:
                text += " (" + std::to_string(positive) + " clean, " + std::to_string(negative) +
                        " with findings)";
                break;
            case CommandKind::Read:
                break;
        }
        return text + ", " + std::to_string(failed) + " failed\n";
    }
};

void Write(const FileReport& report) {
    std::cerr << report.err;
    std::cout << report.out;
}

}  // namespace

std::string FailureJson(const std::string& path, const Failure& failure) {
    std::ostringstream error;
    error << "{\"cause\": ";
    WriteJsonString(error, failure.cause);
    error << ", \"status\": " << failure.status << ", \"message\": ";
    WriteJsonString(error, failure.message);
    error << '}';
    return JsonLine(path).AddJson("error", error.str()).Text();
}

int RunFiles(const Invocation& call, const FileTask& task) {
    const std::size_t total = call.files.size();
    if (!call.many) {
        FileReport report;
        RunOne(call, task, call.files.front(), report);
        Write(report);
        return report.status;
    }

    Progress progress(total, ErrorIsTerminal() && !call.Has(kQuiet));
    std::vector<FileReport> reports(total);
    std::vector<char> ready(total, 0);
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::condition_variable roomChanged;
    std::size_t next = 0;     // the next file a worker takes
    std::size_t written = 0;  // the files whose reports are written
    std::size_t finished = 0;
    // Workers run ahead of the writing by this many files at most, so that
    // a slow file holds back no more than that many reports in memory.
    const std::size_t window = std::size_t{call.jobs} * 32 + 64;

    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                roomChanged.wait(lock, [&] { return next >= total || next < written + window; });
                if (next >= total) {
                    return;
                }
                index = next++;
            }
            FileReport report;
            RunOne(call, task, call.files[index], report);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                reports[index] = std::move(report);
                ready[index] = 1;
                ++finished;
            }
            readyChanged.notify_one();
        }
    };

    std::vector<std::thread> workers;
    const std::size_t wanted = std::min<std::size_t>(call.jobs, total);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // as many as the system gives
        }
    }
    if (workers.empty() && total > 0) {
        Fail(kFileError, "cannot start a thread to work on the files", nullptr, "internal");
    }

    Tally tally;
    progress.Update(0);
    while (written < total) {
        FileReport report;
        std::size_t done = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (ready[written] == 0) {
                readyChanged.wait_for(lock, std::chrono::milliseconds(200));
                done = finished;
                lock.unlock();
                progress.Update(done);
                lock.lock();
            }
            report = std::move(reports[written]);
            reports[written] = FileReport();
            ++written;
            done = finished;
        }
        roomChanged.notify_all();
        if (!report.out.empty() || !report.err.empty()) {
            progress.Clear();
            Write(report);
        }
        tally.Add(report);
        progress.Update(done);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    progress.Clear();
    if (!call.Has(kJson) && !call.Has(kQuiet)) {
        std::cerr << tally.Summary(call, total);
    }
    if (tally.failed > 0) {
        return kFileError;
    }
    const bool answers =
        call.command->kind == CommandKind::Check || call.command->kind == CommandKind::Lint;
    return answers && tally.negative > 0 ? kNegative : kSuccess;
}

}  // namespace protoreg::tool
