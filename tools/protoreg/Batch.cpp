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
#include <unordered_map>
#include <vector>

#include "Journal.h"
#include "Json.h"
#include "Progress.h"
#include "System.h"

namespace protoreg::tool {

namespace {

// The notices of a file, as the lines that tell them.
std::string NoticeLines(const std::string& path, const std::vector<Notice>& notices) {
    std::string lines;
    for (const Notice& notice : notices) {
        lines += NoticeLine(notice, Shown(path));
    }
    return lines;
}

// The notices of a file as JSON: [{"level": "note"|"warning", "message":
// TEXT}...].
std::string NoticesJson(const std::vector<Notice>& notices) {
    std::ostringstream json;
    json << '[';
    const char* separator = "";
    for (const Notice& notice : notices) {
        json << separator << "{\"level\": \"" << (notice.warning ? "warning" : "note")
             << "\", \"message\": ";
        WriteJsonString(json, notice.message);
        json << '}';
        separator = ", ";
    }
    json << ']';
    return json.str();
}

// With -l: the file's name, where the edit changed it (a dry run: would
// change it) or check said yes; else nothing. Exact bytes for a program that
// reads them, shown as messages show names on a terminal.
std::string ListedName(const Invocation& call, const std::string& path, const FileReport& report) {
    const bool changes =
        call.command->kind == CommandKind::Edit || call.command->kind == CommandKind::Undo;
    const bool listed = changes ? report.changed : report.status == kSuccess;
    if (!listed) {
        return std::string();
    }
    const bool exact = call.Has(kNull) || !OutputIsTerminal();
    return (exact ? path : Shown(path)) + (call.Has(kNull) ? '\0' : '\n');
}

// Runs `task` on one file; a failure becomes the file's report. The
// notices of a file that failed, or of the one file of a run, are told
// with it; those of a file done in a run over many are left in its report
// for the end of the run.
void RunOne(const Invocation& call, const FileTask& task, const std::string& path,
            FileReport& report) {
    SetMessageBuffer(&report.err);
    SetNoticeSink(&report.notices);
    Failure failure{kSuccess, "", "", nullptr};
    try {
        if (call.journal != nullptr && !call.journal->Broken().empty()) {
            // A change made now could not be taken back from the journal.
            FailFile("journal", Shown(path) + ": not worked on: " + call.journal->Broken());
        }
        task(path, report);
        std::string problem;
        if (!report.journal.empty() && !call.journal->Append(report.journal, problem)) {
            FailFile("journal", Shown(path) + ": the change took, but " + problem +
                                    ": it cannot be taken back from the journal");
        }
    } catch (const Failure& thrown) {
        failure = thrown;
    } catch (const std::bad_alloc&) {
        failure = Failure{kFileError, "out-of-memory", Shown(path) + ": out of memory", nullptr};
    } catch (const std::exception& error) {
        failure = Failure{kFileError, "internal", Shown(path) + ": " + error.what(), nullptr};
    }
    SetNoticeSink(nullptr);
    SetMessageBuffer(nullptr);
    const bool failed = failure.status != kSuccess;
    if (failed) {
        report.status = failure.status;
        report.changed = false;
        report.err += FailureText(failure, !call.many);
        report.out = call.Has(kJson) ? FailureJson(path, failure) : std::string();
    } else if (call.Has(kJson) && !report.notices.empty()) {
        // The JSON line of each file gives its own notices.
        const std::size_t close = report.out.rfind('}');
        if (close != std::string::npos) {
            report.out.insert(close, ", \"notes\": " + NoticesJson(report.notices));
        }
    } else if (call.Has(kListFiles)) {
        report.out = ListedName(call, path, report);
    }
    if (failed || !call.many) {
        report.err.insert(0, NoticeLines(path, report.notices));
        report.notices.clear();
    }
}

// The notices of the files done in a run over many: each told once, at the
// end, in the order they first came; with the file's name where one file
// gave it, with the number of files where several did.
class NoticeTally {
  public:
    void Add(const std::string& path, std::size_t file, const std::vector<Notice>& notices) {
        for (const Notice& notice : notices) {
            std::string key = (notice.warning ? "w" : "n") + notice.message;
            const auto found = index_.emplace(std::move(key), entries_.size());
            if (found.second) {
                entries_.push_back(Entry{notice, path, file, 1});
                continue;
            }
            Entry& entry = entries_[found.first->second];
            if (entry.lastFile != file) {  // a notice twice in one file counts once
                entry.lastFile = file;
                ++entry.files;
            }
        }
    }

    std::string Lines() const {
        std::string lines;
        for (const Entry& entry : entries_) {
            lines +=
                NoticeLine(entry.notice, entry.files == 1 ? Shown(entry.firstPath)
                                                          : std::to_string(entry.files) + " files");
        }
        return lines;
    }

  private:
    struct Entry {
        Notice notice;
        std::string firstPath;
        std::size_t lastFile;
        std::size_t files;
    };
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Entry> entries_;
};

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
            case CommandKind::Check: {
                const char* asked = call.Has(kActive)     ? "active"
                                    : call.Has(kGenerate) ? "marked for generation"
                                                          : "known";
                text += " (" + std::to_string(positive) + " " + asked + ", " +
                        std::to_string(negative) + " not " +
                        (call.Has(kGenerate) ? "marked" : asked) + ")";
                break;
            }
            case CommandKind::Lint:
                text += " (" + std::to_string(positive) + " clean, " + std::to_string(negative) +
                        " with findings)";
                break;
            case CommandKind::Undo:
                text += " (" + std::to_string(changed) +
                        (call.Has(kDryRun) ? " to change back, " : " changed back, ") +
                        std::to_string(done - changed) + " unchanged)";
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

// The files of a run over many: handed to the workers in input order, and
// their reports handed back in that order, whatever order they finish in.
class FileQueue {
  public:
    // Workers run ahead of the reports taken by `window` files at most, so
    // that a slow file holds back no more than that many reports in memory.
    FileQueue(std::size_t total, std::size_t window)
        : reports_(total), ready_(total, 0), window_(window) {}

    // The next file for a worker; false when none is left.
    bool Take(std::size_t& index) {
        std::unique_lock<std::mutex> lock(mutex_);
        roomChanged_.wait(lock, [&] { return next_ >= Total() || next_ < taken_ + window_; });
        if (next_ >= Total()) {
            return false;
        }
        index = next_++;
        return true;
    }

    void Finish(std::size_t index, FileReport report) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            reports_[index] = std::move(report);
            ready_[index] = 1;
            ++finished_;
        }
        readyChanged_.notify_one();
    }

    // Waits for the report of the next file in order, telling `waiting` the
    // number of files finished every 200 ms meanwhile. `finished` is that
    // number when the report is taken.
    template <typename Waiting>
    FileReport Next(std::size_t& finished, const Waiting& waiting) {
        FileReport report;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (ready_[taken_] == 0) {
                readyChanged_.wait_for(lock, std::chrono::milliseconds(200));
                const std::size_t now = finished_;
                lock.unlock();
                waiting(now);
                lock.lock();
            }
            report = std::move(reports_[taken_]);
            reports_[taken_] = FileReport();
            ++taken_;
            finished = finished_;
        }
        roomChanged_.notify_all();
        return report;
    }

  private:
    std::size_t Total() const { return reports_.size(); }

    std::mutex mutex_;
    std::condition_variable readyChanged_;
    std::condition_variable roomChanged_;
    std::vector<FileReport> reports_;
    std::vector<char> ready_;
    const std::size_t window_;
    std::size_t next_ = 0;      // the next file a worker takes
    std::size_t taken_ = 0;     // the files whose reports were taken
    std::size_t finished_ = 0;  // the files whose reports are in
};

// Starts up to `count` threads running `work`: as many as the system gives,
// at least one.
template <typename Work>
std::vector<std::thread> StartWorkers(std::size_t count, const Work& work) {
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (workers.empty() && count > 0) {
        Fail(kFileError, "cannot start a thread to work on the files", nullptr, "internal");
    }
    return workers;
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
    FileQueue queue(total, std::size_t{call.jobs} * 32 + 64);
    std::vector<std::thread> workers =
        StartWorkers(std::min<std::size_t>(call.jobs, total), [&call, &task, &queue] {
            std::size_t index = 0;
            while (queue.Take(index)) {
                FileReport report;
                RunOne(call, task, call.files[index], report);
                queue.Finish(index, std::move(report));
            }
        });

    Tally tally;
    NoticeTally notices;
    progress.Update(0);
    for (std::size_t i = 0; i < total; ++i) {
        std::size_t finished = 0;
        const FileReport report =
            queue.Next(finished, [&progress](std::size_t now) { progress.Update(now); });
        if (!report.out.empty() || !report.err.empty()) {
            progress.Clear();
            Write(report);
        }
        tally.Add(report);
        notices.Add(call.files[i], i, report.notices);
        progress.Update(finished);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    progress.Clear();
    std::cerr << notices.Lines();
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
