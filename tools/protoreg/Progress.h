// The progress line of a run over many files: files done of the total, files
// a second and the time left, drawn on standard error's terminal (through
// System.h) at most a few times a second, and cleared at the end. Nothing is
// drawn where standard error is not a terminal.
#ifndef PROTOREG_TOOLS_PROTOREG_PROGRESS_H
#define PROTOREG_TOOLS_PROTOREG_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace protoreg::tool {

class Progress {
  public:
    // A line for a run over `total` files; drawn only when `shown`.
    Progress(std::size_t total, bool shown);
    ~Progress() { Clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` files are done: draws the line, unless it was drawn less than
    // a fifth of a second ago (the first call always draws it).
    void Update(std::size_t done);
    // Takes the line away (before other output, and at the end); Update
    // draws it again when its time comes.
    void Clear();

    // The line's text after `done` of `total` files in `elapsed`.
    static std::string Text(std::size_t done, std::size_t total,
                            std::chrono::duration<double> elapsed);

  private:
    using Clock = std::chrono::steady_clock;

    std::size_t total_;
    bool shown_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
};

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_PROGRESS_H
